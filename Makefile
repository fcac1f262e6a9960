# Corvanta: the usual entry points. Everything goes through the CMake presets.
PRESETS   := native native-asan win32
JOBS      ?= $(shell nproc)
CMAKE     := cmake
CTEST     := ctest

.PHONY: all deps build test demo bench fuzz package deb screenshot clean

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

# The Windows tests share one Wine prefix; the native ones run first while it is made.
test: deps
	$(MAKE) --no-print-directory test-native
	$(MAKE) --no-print-directory test-native-asan
	$(MAKE) --no-print-directory test-win32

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
