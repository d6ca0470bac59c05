# Thin front end over CMake. `make demo` and `make test` are the two entry points the README names.
# Each target builds only what it needs. Installing missing packages is `make setup`'s job (the
# README's commands run scripts/setup-deps.sh first); the build itself only needs the libraries
# present, wherever they came from.
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
# Warnings are errors where CI builds (it sets CI=true).
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: all setup configure build demo test package fuzz clean

all: build

setup:
	@bash scripts/setup-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKAVRION_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo runs kavrion-convert and vorlan-info, nothing else.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kavrion-convert vorlan-info
	@bash scripts/demo.sh $(BUILD_DIR)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_FLAGS)

# The Debian package of the programs and their man pages, in $(BUILD_DIR); the tests are not built.
package: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target programs
	@cd $(BUILD_DIR) && cpack -G DEB

# The libFuzzer targets, built with clang in a folder of their own, FUZZ_SECONDS each (doc/fuzzing.md).
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?=
fuzz:
	@JOBS=$(JOBS) WERROR=$(WERROR) bash scripts/fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR)
