# Entry points: `make test` builds with AddressSanitizer and UBSan and runs the suite.
JOBS ?= $(shell nproc)

.PHONY: setup test demo tools fuzz build-asan build-release clean

setup:
	./tools/setup.sh

build-asan: setup
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAVELOR_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

build-release: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

test: build-asan
	cd build/asan && ctest --output-on-failure -j $(JOBS)

# Benchmarks, long runs and helpers (tools/); never tests.
tools: build-release
	cmake --build build/release -j $(JOBS) --target tools

# vorn compresses this repository's sources, tests, lists and extracts the archive, compares it.
# Only the program it runs is built.
demo: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target vorn
	./tools/demo.sh build/release/cli/vorn

# Coverage-guided fuzzing with clang's libFuzzer of the archive reader and extraction (with the
# tables codec and the re-creation of remade streams), every decoder, every filter's inverse,
# decryption, the recovery record and foreign archives: FUZZ_SECONDS per target (make fuzz
# FUZZ_SECONDS=600 for a longer run). The seeds are made by the program and taken from the
# committed corpus (tools/fuzz/corpus, which make test replays); the corpus grows in
# build/fuzz/fuzz-corpus.
FUZZ_SECONDS ?= 60
fuzz: setup
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DAVELOR_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	./tools/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
