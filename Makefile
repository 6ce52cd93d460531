# The entry points: make, make test, make demo, make bench, make fuzz,
# make install, make uninstall.
BUILD      ?= build
DEMO_BUILD ?= build-demo
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
ASAN_BUILD ?= build-asan
INSTALL_BUILD ?= build-install
PREFIX     ?= /usr/local
DESTDIR    ?=
# DESTDIR as an absolute path (empty stays empty).
DESTDIR_ABS = $(if $(DESTDIR),$(abspath $(DESTDIR)))
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 600
FUZZ_LONG_RUNS ?=
FUZZ_OUT   ?= fuzz-out
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all build deps test unit asan fuzz fuzz-long fuzz-build demo bench install uninstall clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# What the tests need, installed or asked for before anything is built.
deps:
	sh scripts/install-deps

# Every test; then every test again, built with the sanitizers; then a short
# run of each fuzz target.
test: deps
	$(MAKE) unit
	$(MAKE) asan
	$(MAKE) fuzz

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build of its own; -O1 keeps its build and run time reasonable. Warnings
# do not stop it: gcc's flow warnings misfire on the sanitizers' inlining
# (a bound "exceeds maximum object size" on a plain resize), and the
# ordinary build is the warning gate for the same code.
# The tests run our programs as child processes, whose failure a test may
# expect, so a report there could pass unseen: ASan and LeakSanitizer write
# every report, of any process, to a file under ASAN_LOGS and any such file
# fails the run; UBSan (which writes to standard error only) aborts the
# process, which no test takes for a normal end. The one report that is no
# finding: LeakSanitizer's exit-time check stopped by the SIGKILL a kill test
# sends ("Unable to get registers from thread"), shown but not failed.
ASAN_LOGS = $(abspath $(ASAN_BUILD))/sanitizer-reports
$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
	  -DCMAKE_C_FLAGS=-O1 -DVT_SANITIZE=ON $(CMAKE_FLAGS) -DVT_WERROR=OFF

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -rf $(ASAN_LOGS) && mkdir -p $(ASAN_LOGS)
	rc=0; \
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:log_path=$(ASAN_LOGS)/report \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) || rc=1; \
	for f in $(ASAN_LOGS)/*; do [ -e "$$f" ] || continue; cat "$$f"; \
	  if grep -qv 'Unable to get registers from thread' "$$f"; then rc=1; \
	  else echo "asan: $$f: a leak check cut short by a test's kill, no finding"; fi; done; \
	[ $$rc = 0 ] || echo "asan: test failures or sanitizer reports (above; kept in $(ASAN_LOGS))" >&2; \
	exit $$rc

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_FUZZ=ON

fuzz-build: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh $(FUZZ_BUILD)/bin

# A campaign: each target for FUZZ_LONG_SECONDS (or FUZZ_LONG_RUNS executions
# when that is set and comes first), keeping the grown corpus and
# any crash inputs under $(FUZZ_OUT) (see fuzz/run_long.sh); niced, as it
# shares the machine.
fuzz-long: fuzz-build
	FUZZ_LONG_SECONDS=$(FUZZ_LONG_SECONDS) FUZZ_LONG_RUNS=$(FUZZ_LONG_RUNS) nice sh fuzz/run_long.sh $(FUZZ_BUILD)/bin $(FUZZ_OUT)

# The demo needs the programs alone: its own build without tests or
# benchmarks, so a machine without the test libraries runs it.
$(DEMO_BUILD)/build.ninja:
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_TESTS=OFF $(CMAKE_FLAGS)

demo: $(DEMO_BUILD)/build.ninja
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	sh example/demo.sh $(DEMO_BUILD)/bin

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

bench: $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh bench/run.sh $(BENCH_BUILD)/bin

# Installs the programs, libplexint, its header, the manual pages and the
# example system under $(DESTDIR)$(PREFIX), from a build of its own without
# tests. The build keeps the list of installed files, DESTDIR included
# (installed_files.txt, from CMake's install_manifest.txt, which leaves
# DESTDIR out), and `make uninstall` removes exactly those.
$(INSTALL_BUILD)/build.ninja:
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

install: $(INSTALL_BUILD)/build.ninja
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR_ABS) cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)
	sed 's|^|$(DESTDIR_ABS)|' $(INSTALL_BUILD)/install_manifest.txt >$(INSTALL_BUILD)/installed_files.txt

uninstall:
	sh scripts/uninstall $(INSTALL_BUILD)/installed_files.txt

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(INSTALL_BUILD)
