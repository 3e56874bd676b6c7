# make run: build and start the program. make test: build and run every test.
# make bench: build and run the benchmark (BENCH_ARGS passes options to it).
# make install (PREFIX, DESTDIR), make deb: the program and its manual page.
# make test-sanitize: every test under ASan and UBSan, in build-sanitize.
# make fuzz: each fuzz target for a bounded count, in build-fuzz.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz

.PHONY: run test build bench clean install deb test-sanitize fuzz

build:
	./scripts/install-deps.sh --build-only
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/restamp

test:
	./scripts/install-deps.sh
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/bench/restamp_bench $(BENCH_ARGS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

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

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
