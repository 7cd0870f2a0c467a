# The two commands of the README: `make demo` and `make test`; and the program
# installed as a system tool: `make install` (PREFIX, DESTDIR), `make deb`.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DVADIZOD_WERROR=ON
endif

# The Windows build (mingw-w64) and its tests under wine, where both are there.
WINDOWS_BUILD ?= build-windows
HAVE_WINE := $(shell (test -x /usr/lib/wine/wine64 || command -v wine) >/dev/null 2>&1 && \
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && echo yes)

.PHONY: all deps build demo test test-sanitize test-windows windows fuzz bench install deb clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

demo: build
	@bash scripts/demo.sh $(BUILD)/vadizod

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifeq ($(HAVE_WINE),yes)
	@$(MAKE) --no-print-directory test-windows
endif
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=20
endif

# vadizod.exe and the GoogleTest binary for 64-bit Windows, static.
windows: deps
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DVADIZOD_LINUX_PROGRAM=$(abspath $(BUILD))/vadizod $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows tests under wine, in the build's own wine prefix.
test-windows: windows
	@cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer configuration: the engine and library tests under ASan/UBSan.
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan $(CMAKE_FLAGS) -DVADIZOD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) -- --no-print-directory
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang), each run FUZZ_SECONDS; scripts/fuzz.sh runs
# them longer.
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash scripts/fuzz.sh $(FUZZ_SECONDS) $(BUILD)-fuzz

bench: build
	@bash bench/run $(BUILD)

# CMake's install: the program, vadizod(1) and the documentation with the
# examples under PREFIX, staged under DESTDIR when it is given.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built by CPack's DEB generator from the build.
deb: build
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/deb >$(BUILD)/deb.log 2>&1 || \
	  { cat $(BUILD)/deb.log >&2; exit 1; }
	@echo "built $$(ls $(BUILD)/deb/*.deb)"

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(WINDOWS_BUILD)
