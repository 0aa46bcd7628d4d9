# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_DIR ?= demo

.PHONY: all build demo test test-asan bench install clean docs-codes

all: build

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The main job: every operation applied to the built-in sample picture, as a
# gallery page.
demo: build
	./build/release/tools/pictra demo $(DEMO_DIR)

test: build
	ctest --preset release

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Rewrites the code tables of docs/*.md from the library's table of result
# codes (image/ResultText.cpp); the tests fail while they differ.
docs-codes: build
	PICTRA_WRITE_DOCS=1 PICTRA_SOURCE_DIR=$(CURDIR) ./build/release/tests/pictra_test_result_codes --gtest_filter='ResultCodeDocs.*'

bench: build
	./build/release/bench/pictra_bench

install: build
	cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build
