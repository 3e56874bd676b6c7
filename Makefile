# make run: build the program alone and start it.
# make sample: a small file base to try it on, in $(BUILD)/sample.
# make sample-run: that base written afresh, and the program started with its
#   drive map (G: is the sample), so that G:\FILEBASE is found.
# make test: build everything and run every test.
# make test-unprivileged: build everything and run every test as an ordinary
#   user (nobody) when started as root, so that no test needs root to pass.
# make test-m32: the pass built for 32 bits, run on a base beyond 3 GiB.
# make bench: build and run the benchmark (BENCH_ARGS passes options to it).
# make install (PREFIX, DESTDIR), make deb: the program, stripped, and its
#   manual page. make uninstall (the same PREFIX and DESTDIR): removes the
#   files the last make install put there, and no directory.
# make test-sanitize: every test under ASan and UBSan, in build-sanitize.
# make fuzz: each fuzz target for a bounded count, in build-fuzz.
# make windows: restamp.exe cross-built for Windows, in build-windows, and
#   its manual as HTML.
# make windows-zip: build-windows/restamp-VERSION-win64.zip of the two, and
#   a README.txt for Windows users.
# make test-windows: the unit tables that need no system call, cross-built
#   for Windows in build-windows and run under wine; then the Windows
#   console drawn under wine on a pseudo-terminal, by the Linux build's test.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
# What the last make install put where, for make uninstall.
INSTALL_RECORD ?= $(BUILD)/last-install

.PHONY: run sample sample-run build test test-unprivileged test-m32 tests-built \
        bench clean install uninstall deb test-sanitize fuzz windows windows-zip \
        test-windows

build:
	./scripts/install-deps.sh --build-only
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target restamp

run: build
	./$(BUILD)/restamp

sample: build
	./scripts/make-sample.sh $(BUILD)/sample $(BUILD)/restamp

sample-run: sample
	XDG_CONFIG_HOME=$(abspath $(BUILD))/sample/config ./$(BUILD)/restamp

tests-built:
	./scripts/install-deps.sh
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

test: tests-built
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-unprivileged: tests-built
	./scripts/test-unprivileged.sh $(BUILD) $(JOBS)

test-m32:
	./scripts/install-deps.sh
	JOBS=$(JOBS) ./scripts/test-m32.sh

bench:
	./scripts/install-deps.sh --build-only
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target restamp_bench
	./$(BUILD)/bench/restamp_bench $(BENCH_ARGS)

install: build
	./scripts/install.sh "$(BUILD)" "$(PREFIX)" "$(DESTDIR)" "$(INSTALL_RECORD)"

uninstall:
	./scripts/uninstall.sh "$(PREFIX)" "$(DESTDIR)" "$(INSTALL_RECORD)"

deb: build
	cd $(BUILD) && cpack -G DEB

test-sanitize:
	./scripts/install-deps.sh
	cmake -S . -B $(SANITIZE_BUILD) -DRESTAMP_SANITIZE=ON -DRESTAMP_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz:
	./scripts/install-deps.sh --fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DRESTAMP_FUZZ=ON \
	  -DRESTAMP_TESTS=OFF -DRESTAMP_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	./scripts/run-fuzz.sh $(FUZZ_BUILD)

windows:
	./scripts/install-deps.sh --windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target restamp manual_html

windows-zip: windows
	cd $(WINDOWS_BUILD) && cpack -G ZIP

test-windows:
	./scripts/install-deps.sh --windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	./scripts/wine-ctest.sh $(WINDOWS_BUILD) $(JOBS)
	./scripts/install-deps.sh
	cmake -S . -B $(BUILD) -DRESTAMP_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target wine_tests
	./scripts/wine-ctest.sh $(WINDOWS_BUILD) $(JOBS) --in $(BUILD) -R '^Wine'

clean:
	rm -rf $(BUILD) build-m32 $(SANITIZE_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD)
