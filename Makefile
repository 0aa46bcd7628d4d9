# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_DIR ?= demo

.PHONY: all deps build demo test test-novector test-clang test-asan bench install package clean playground playground-bench docs-codes

all: build

# What the build and the tests use, installed when run as root (Debian and
# Ubuntu); otherwise the one apt-get line to run is printed.
deps:
	@bash .ci/deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The main job: every operation applied to the built-in sample picture, as a
# gallery page. Builds only the command and its manual page; the tests and
# benchmarks are `make test`'s and `make bench`'s.
TOOLS := build/release/tools
demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target pictra_cli pictra_man
	./$(TOOLS)/pictra demo $(DEMO_DIR)
	@echo "The command: $(CURDIR)/$(TOOLS)/pictra, its manual: man -l $(TOOLS)/pictra.1"
	@echo "To run the gallery's commands, put it on the PATH of this shell:"
	@echo '  export PATH="$(CURDIR)/$(TOOLS):$$PATH"'
	@echo "or install it for your user (then man pictra works too; ~/.local/bin must be on the PATH):"
	@echo "  make install PREFIX=$$HOME/.local"

test: build
	ctest --preset release

# The same tests with every vector kernel on its scalar reference.
test-novector: build
	PICTRA_NOVECTOR=1 ctest --preset release

test-clang:
	cmake --preset clang >/dev/null
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang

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

# The library and the command's verbs in the browser (needs emscripten and
# nodejs): the page is assembled in build/playground/site.
playground:
	JOBS=$(JOBS) playground/build.sh
	@echo "playground: build/playground/site (serve it: python3 -m http.server --bind 127.0.0.1 -d build/playground/site 8000)"

# The page's load size and a 4096 x 4096 Gaussian in the page against the
# native command (needs chromium as well).
playground-bench: build playground
	tests/playground_browser.sh ./build/release/tools/pictra --measure

# Installs the library, headers, the command, its manual page and completion
# and the Python package under PREFIX: CMake's default /usr/local (as root)
# unless PREFIX is given, e.g. PREFIX=$HOME/.local for one user.
install: build
	cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package build/package/pictra_VERSION_ARCH.deb, from a build of
# its own (shared library, for /usr); install it with
#   sudo apt install ./build/package/pictra_*.deb
package: deps
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	rm -f build/package/pictra_*.deb
	cd build/package && cpack -G DEB
	@ls build/package/pictra_*.deb

clean:
	rm -rf build
