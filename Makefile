# Front door: `make run` and `make test` install what is missing, configure
# and build with CMake, then start a station or run every test.
BUILD ?= build
DIR ?= ./share
JOBS ?= $(shell nproc)

.PHONY: all build run test clean

all: build

build:
	@scripts/deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p "$(DIR)"
	cd "$(DIR)" && "$(abspath $(BUILD))/nptest"

test:
	@scripts/deps --test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
