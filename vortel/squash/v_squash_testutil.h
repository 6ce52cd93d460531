// The scratch system of the squash tests: primary address 1:2/3, the
// outbound and hold area in a scratch directory, an empty hold-area table.
#pragma once

#include <gtest/gtest.h>

#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_out_testutil.h"

class squash_scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.addrs = {out_test::A(1, 2, 3)};
    config.def_addr = out_test::A(1, 2, 3);
    config.outbounds = {{dir.str() + "/out", 0}};
    vt_test::fs::create_directories(dir / "out");
    vt_test::fs::create_directories(dir / "out.vt");
    hold_begin_cycle();
  }
  void TearDown() override {
    hold_end_cycle();
    release_config();
  }
  vt_test::scratch_dir dir;
};
