# Corvanta: the usual entry points. Everything goes through the CMake presets.
PRESETS   := native native-asan native-tsan win32
JOBS      ?= $(shell nproc)
CMAKE     := cmake
CTEST     := ctest

.PHONY: all deps build test demo bench fuzz package deb screenshot clean format check-format check-includes lint

all: build

deps:
	@scripts/install-deps

# build-PRESET configures when needed and builds; test-PRESET builds and runs its tests.
define preset_rules
.PHONY: build-$(1) test-$(1)
build-$(1):
	@test -f build/$(1)/CMakeCache.txt || $(CMAKE) --preset $(1) >/dev/null
	$(CMAKE) --build --preset $(1) -j $(JOBS)
test-$(1): build-$(1)
	$(CTEST) --preset $(1) -j $(JOBS)
endef
$(foreach p,$(PRESETS) fuzz,$(eval $(call preset_rules,$(p))))

build: deps $(addprefix build-,$(PRESETS))

# The cheap checks first (format, include graph), then the native tests, the lint over the
# native build's compile database, the sanitizers, and the Windows tests, which share one
# Wine prefix.
test: deps
	$(MAKE) --no-print-directory check-format
	$(MAKE) --no-print-directory check-includes
	$(MAKE) --no-print-directory test-native
	$(MAKE) --no-print-directory lint
	$(MAKE) --no-print-directory test-native-asan
	$(MAKE) --no-print-directory test-native-tsan
	$(MAKE) --no-print-directory test-win32

# Every tracked C++ source, formatted by .clang-format with clang-format 14 (another version
# formats some lines otherwise).
CLANG_FORMAT ?= $(shell command -v clang-format-14 || echo clang-format)
format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) -i
check-format:
	@git ls-files -z '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) --dry-run -Werror
	@echo "check-format: $$(git ls-files '*.cpp' '*.h' | wc -l) files as .clang-format has them"

# Which folder imports which; fails on a loop or an import against the layers.
check-includes:
	@scripts/include-graph

# clang-tidy (.clang-tidy) over the product's sources in the native build's compile database
# (a build folder configured before the preset wrote one is configured again).
lint: build-native
	@test -f build/native/compile_commands.json || $(CMAKE) --preset native >/dev/null
	@scripts/lint build/native $(JOBS)

demo: deps build-native
	@scripts/demo build/native

# What ships: the native build that the README installs (the native preset's, which the
# tests run too) and the Windows build under Wine; every figure against its floor,
# measured in the same run. Not part of make test: it takes minutes and measures speed.
bench: deps build-native build-win32
	@scripts/bench build/native build/win32

fuzz: deps build-fuzz
	@scripts/fuzz build/fuzz

# The Windows tool for users: dist/Corvanta-<version>-win32.zip (stripped executables, README.txt,
# LICENSES.txt) and beside it their symbols, dist/Corvanta-<version>-win32-symbols.zip.
package: deps build-win32
	@scripts/package build/win32

# The command line for Debian and its kin: dist/corvanta_<version>_<arch>.deb, from the
# native build (the one cmake --install installs), stripped, checked by lintian.
deb: deps build-native
	@scripts/deb build/native dist

# Pictures of the dialog for the README (docs/), taken under Wine.
screenshot: deps build-win32
	@scripts/screenshot build/win32

clean:
	rm -rf build dist
