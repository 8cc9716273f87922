# Entry points: `make test` builds with AddressSanitizer and UBSan and runs the suite.
JOBS ?= $(shell nproc)

.PHONY: setup test demo build-asan build-release clean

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

# vorn compresses this repository's sources, tests, lists and extracts the archive, compares it.
# Only the program it runs is built.
demo: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target vorn
	./tools/demo.sh build/release/cli/vorn

clean:
	rm -rf build
