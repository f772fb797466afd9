# Two entry points on a fresh Debian machine:
#   make run    installs what is missing, builds, and opens Pixelvane
#   make test   installs what is missing, builds, and runs every test
# and `make package` for a Debian package (build/pixelvane_*.deb).
BUILD ?= build
SAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: run test deps build package sanitize fuzz bench screenshot clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DPIXELVANE_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-window $(BUILD) $(FILES)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

package: build
	@cd $(BUILD) && cpack -G DEB

sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DPIXELVANE_WERROR=ON -DPIXELVANE_SANITIZE=ON -DPIXELVANE_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@bash scripts/run-fuzz $(FUZZ_SECONDS)

bench: build
	@bash bench/run-bench $(BUILD)

screenshot: build
	@bash scripts/screenshot $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
