# make run: build and start the program. make test: build and run every test.
# make test-m32: the pass built for 32 bits, run on a base beyond 3 GiB.
# make bench: build and run the benchmark (BENCH_ARGS passes options to it).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test test-m32 build bench clean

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

test-m32:
	./scripts/install-deps.sh
	JOBS=$(JOBS) ./scripts/test-m32.sh

bench: build
	./$(BUILD)/bench/restamp_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) build-m32
