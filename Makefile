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

.PHONY: all deps deps-build deps-demo deps-deb deps-windows deps-fuzz deps-test deps-coverage \
  build program demo coverage test test-sanitize test-windows windows dist-windows fuzz bench \
  install deb clean

all: build

# The install step, one set of Debian packages per target: each target asks
# for its own first (deps-test is everything). A set already there is only
# looked up, so the package manager runs only for what is missing.
deps: deps-test
deps-build deps-demo deps-deb deps-windows deps-fuzz deps-test deps-coverage: deps-%:
	@bash scripts/install-deps.sh $*

# CMake's progress lines go to $(BUILD)/build.log; what the compiler and make
# say on standard error (warnings, errors) is shown.
CONFIGURE = cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
# $(call BUILD_TARGETS,--target NAME) builds one target.
BUILD_TARGETS = cmake --build $(BUILD) -j $(JOBS) $(1) -- --no-print-directory >$(BUILD)/build.log

build: deps-build
	@$(CONFIGURE)
	@$(call BUILD_TARGETS)

# The demo needs the program alone.
program: deps-build
	@$(CONFIGURE)
	@$(call BUILD_TARGETS,--target vadizod)

demo: deps-demo program
	@bash scripts/demo.sh $(BUILD)/vadizod

# One line per kind of test; ctest's whole output in $(BUILD)/Testing/test.log.
RUN_TESTS = /usr/bin/python3 $(CURDIR)/scripts/run_tests.py

test: deps-test build
	@$(RUN_TESTS) $(BUILD) -j $(JOBS)
ifeq ($(HAVE_WINE),yes)
	@$(MAKE) --no-print-directory test-windows
endif
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=20
endif

# vadizod.exe (stripped) and the GoogleTest binary for 64-bit Windows,
# static. The toolchain file is given to the first configuration only: CMake
# keeps it in the cache, and warns of an unused variable when given it again.
WINDOWS_TOOLCHAIN = $(if $(wildcard $(WINDOWS_BUILD)/CMakeCache.txt),,\
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
WINDOWS_CONFIGURE = cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_TOOLCHAIN) \
  -DVADIZOD_LINUX_PROGRAM=$(abspath $(BUILD))/vadizod $(CMAKE_FLAGS) >/dev/null
WINDOWS_BUILD_TARGETS = cmake --build $(WINDOWS_BUILD) -j $(JOBS) $(1) -- --no-print-directory \
  >$(WINDOWS_BUILD)/build.log
windows: deps-windows
	@$(WINDOWS_CONFIGURE)
	@$(call WINDOWS_BUILD_TARGETS)

# The zip for a Windows sysop (scripts/dist_windows.py): vadizod.exe, the
# README, FORMAT.md, NEWS, the example system and the Task Scheduler example;
# of the Windows build only the program is built.
dist-windows: deps-windows
	@$(WINDOWS_CONFIGURE)
	@$(call WINDOWS_BUILD_TARGETS,--target vadizod)
	@/usr/bin/python3 scripts/dist_windows.py $(WINDOWS_BUILD)

# The Windows tests under wine, in the build's own wine prefix.
test-windows: build windows
	@$(RUN_TESTS) $(WINDOWS_BUILD) -j $(JOBS)

# The sanitizer configuration: the engine and library tests under ASan/UBSan.
test-sanitize: deps-build
	@cmake -S . -B $(BUILD)-asan $(CMAKE_FLAGS) -DVADIZOD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) -- --no-print-directory >$(BUILD)-asan/build.log
	@$(RUN_TESTS) $(BUILD)-asan -j $(JOBS)

# The libFuzzer targets (clang), each run FUZZ_SECONDS; scripts/fuzz.sh runs
# them longer.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	@bash scripts/fuzz.sh $(FUZZ_SECONDS) $(BUILD)-fuzz

# The lines and branches of the product code that the Linux tests reach
# (gcovr, exception edges and unreachable branches left out), per folder and
# in all; the full report in $(BUILD)-coverage/coverage.txt. Not part of
# `make test`: it builds and runs everything once more, instrumented.
coverage: deps-coverage
	@cmake -S . -B $(BUILD)-coverage $(CMAKE_FLAGS) -DVADIZOD_COVERAGE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)-coverage -j $(JOBS) -- --no-print-directory >$(BUILD)-coverage/build.log || \
	  { tail -20 $(BUILD)-coverage/build.log >&2; exit 1; }
	@find $(BUILD)-coverage -name '*.gcda' -delete
	@# The cases run as another user (nobody) write their counts as well: the
	@# object folders are open to every user, and so are the counts made.
	@find $(BUILD)-coverage/CMakeFiles -type d -name '*.dir' -exec chmod -R a+rwX {} +
	@cd $(BUILD)-coverage && umask 000 && ctest -j $(JOBS) >ctest.log 2>&1 || \
	  echo "some tests failed under coverage: $(BUILD)-coverage/ctest.log"
	@bash scripts/coverage_report.sh $(BUILD)-coverage

bench: deps-test build
	@bash bench/run $(BUILD)

# CMake's install: the program, vadizod(1) and the documentation with the
# examples under PREFIX, staged under DESTDIR when it is given.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built by CPack's DEB generator from the build.
deb: deps-deb build
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/deb >$(BUILD)/deb.log 2>&1 || \
	  { cat $(BUILD)/deb.log >&2; exit 1; }
	@echo "built $$(ls $(BUILD)/deb/*.deb)"

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-coverage $(WINDOWS_BUILD)
