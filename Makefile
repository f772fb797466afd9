# Two entry points on a fresh Debian machine:
#   make run    installs what is missing, builds, and opens Pixelvane
#   make test   installs what is missing, builds, and runs every test
# and `make package` for a Debian package (build/pixelvane_*.deb).
BUILD ?= build
SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: run test deps build package sanitize sanitize-thread fuzz bench screenshot format-check clean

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

sanitize-thread: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DPIXELVANE_WERROR=ON -DPIXELVANE_SANITIZE_THREAD=ON -DPIXELVANE_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@bash scripts/run-fuzz $(or $(FUZZ_TARGET),all) $(FUZZ_SECONDS)

bench: build
	@bash bench/run-bench $(BUILD)

format-check: deps
	@bash scripts/check-format

screenshot: build
	@bash scripts/screenshot $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) build-fuzz
