# make run: build the program alone and start it.
# make test: build everything and run every test.
# make test-unprivileged: build everything and run every test as an ordinary
#   user (nobody) when started as root, so that no test needs root to pass.
# make test-m32: the pass built for 32 bits, run on a base beyond 3 GiB.
# make bench: build and run the benchmark (BENCH_ARGS passes options to it).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run build test test-unprivileged test-m32 tests-built bench clean

build:
	./scripts/install-deps.sh --build-only
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target restamp

run: build
	./$(BUILD)/restamp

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

clean:
	rm -rf $(BUILD) build-m32
