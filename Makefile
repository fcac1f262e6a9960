# Corvanta: the usual entry points. Everything goes through the CMake presets.
PRESETS   := native native-asan win32
JOBS      ?= $(shell nproc)
CMAKE     := cmake
CTEST     := ctest

.PHONY: all deps build test demo bench fuzz clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

all: build

deps:
	@scripts/install-deps

build/%/CMakeCache.txt:
	$(CMAKE) --preset $* >/dev/null

build-%: build/%/CMakeCache.txt
	$(CMAKE) --build --preset $* -j $(JOBS)

build: deps $(addprefix build-,$(PRESETS))

test-%: build-%
	$(CTEST) --preset $* -j $(JOBS)

# The Windows tests share one Wine prefix; the native ones run first while it is made.
test: deps
	$(MAKE) --no-print-directory test-native
	$(MAKE) --no-print-directory test-native-asan
	$(MAKE) --no-print-directory test-win32

demo: deps build-native
	@scripts/demo build/native

bench: deps build-native
	@scripts/bench build/native

fuzz: deps build-fuzz
	@scripts/fuzz build/fuzz

clean:
	rm -rf build dist
