# For those who have make: `make run`, `make test` and `make package` install
# what is missing (scripts/deps), configure and build with CMake, then start
# a station, run every test or build the Debian package. ./run and ./test do
# the same on a machine that has no make yet. `make test` ends with
# `make sanitize`: the unit and end-to-end tests once more under ASan and
# UBSan. `make fuzz` runs the fuzz targets (clang, libFuzzer). `make windows`
# cross-builds nptest.exe and nptest-agent.exe into $(BUILD)/win64; `make
# package` writes their zip beside the Debian package.
BUILD ?= build
DIR ?= ./share
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_RUNS ?= 10000000
FUZZ_SECONDS ?= 600

.PHONY: all build program windows run test sanitize fuzz package clean

all: build

# Everything: the programs, and the tests when GoogleTest is installed.
build:
	@scripts/deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The station program alone.
program:
	@scripts/deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target nptest

# The Windows programs, statically linked: $(BUILD)/win64/nptest.exe and
# nptest-agent.exe.
windows:
	@scripts/deps --windows
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target nptest_win64

run: program
	mkdir -p "$(DIR)"
	cd "$(DIR)" && "$(abspath $(BUILD))/nptest"

test:
	@scripts/deps --test
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	@$(MAKE) --no-print-directory sanitize

sanitize:
	@scripts/deps --test
	JOBS=$(JOBS) scripts/sanitize

fuzz:
	JOBS=$(JOBS) scripts/fuzz --runs $(FUZZ_RUNS) --seconds $(FUZZ_SECONDS)

package:
	@scripts/deps --package
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target package
	cmake --build $(BUILD) -j $(JOBS) --target nptest_win64_zip

clean:
	rm -rf $(BUILD) build-asan build-fuzz
