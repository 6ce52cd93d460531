// FidoNet network addresses: the fido_addr record, its text forms and the
// matching rules used by every list of nodes in the system.
//
// Exposes: fido_addr, ADDR_ALL, parse_address, parse_address_list,
// format_address, addr_match, addr_match_entry, node_match, is_our_address,
// is_our_node. No function here fails or logs.
//
// State: none.
// The system's own addresses and the CheckZones flag live in the
// configuration, so they are passed in as parameters (common does not depend
// on the configuration): node_match takes `check_zones`, is_our_address and
// is_our_node take the list of own addresses.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct fido_addr {
  uint16_t zone = 0;   // 0: unknown, matches any zone
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;  // 0 for a node itself

  friend bool operator==(const fido_addr&, const fido_addr&) = default;
  friend auto operator<=>(const fido_addr&, const fido_addr&) = default;
};

// In any component: "All" / "World".
inline constexpr uint16_t ADDR_ALL = 0xDD6D;

// Parses `text` into `addr`; the components the text does not give keep the
// values the caller left in `addr`. `wild` allows "All"/"World" and makes the
// point default to ADDR_ALL. Never fails.
void parse_address(std::string_view text, fido_addr& addr, bool wild);

// Parses a list of addresses separated by blanks, tabs or commas. The first
// address starts from `first_default`; each later one starts from the
// previous result with the point set to 0 (ADDR_ALL in wildcard lists).
// "1:2/3 4 5/6" gives 1:2/3, 1:2/4, 1:5/6.
std::vector<fido_addr> parse_address_list(std::string_view text, fido_addr first_default,
                                          bool wild);

// "zone:net/node" plus ".point" when the point is not 0.
std::string format_address(const fido_addr& a);

// Address against address: zones are compared unless `loose`; points must
// agree unless `loose`. Net and node always agree.
bool addr_match(const fido_addr& a, const fido_addr& b, bool loose);

// Address against a list entry: zones compared unless `ignore_zone`; points
// must agree.
bool addr_match_entry(const fido_addr& a, const fido_addr& b, bool ignore_zone);

// List entry against list entry: zones compared only when `check_zones`
// (the CheckZones setting) is on and `ignore_zone` is off; points must agree.
bool node_match(const fido_addr& a, const fido_addr& b, bool ignore_zone, bool check_zones);

// True when `a` matches one of `ours` by addr_match_entry with zones compared.
bool is_our_address(const fido_addr& a, std::span<const fido_addr> ours);

// is_our_address of zone 0, this net and node, point ADDR_ALL.
bool is_our_node(uint16_t net, uint16_t node, std::span<const fido_addr> ours);
