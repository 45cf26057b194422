# For those who have make: `make run`, `make test` and `make package` install
# what is missing (scripts/deps), configure and build with CMake, then start
# a station, run every test or build the Debian package. ./run and ./test do
# the same on a machine that has no make yet.
BUILD ?= build
DIR ?= ./share
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build program run test package clean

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

run: program
	mkdir -p "$(DIR)"
	cd "$(DIR)" && "$(abspath $(BUILD))/nptest"

test:
	@scripts/deps --test
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

package:
	@scripts/deps --package
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD)
