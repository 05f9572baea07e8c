# make run  — install what is missing, build, start Zorvi with the development backend
# make test — install what is missing, build, run every test
# make package — build the Debian package of the host (zorvi_<version>_<arch>.deb in the build folder)
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all setup frontend configure host app build run test test-host test-devbackend test-frontend lint bench package clean

all: build

setup:
	@scripts/setup.sh

# The interface is built again only when one of its inputs is newer than its
# last build's index.html (a failed build leaves it older or removes it).
FRONTEND_STAMP := frontend/dist/index.html
FRONTEND_INPUTS := $(shell find frontend/src frontend/public -type f 2>/dev/null) \
  $(wildcard frontend/*.html frontend/vite.config.ts frontend/tsconfig.json frontend/package.json frontend/package-lock.json)

$(FRONTEND_STAMP): $(FRONTEND_INPUTS) | setup
	@cd frontend && npm run --silent build

frontend: $(FRONTEND_STAMP)

# Configured once; the build files re-run CMake themselves when a CMakeLists.txt changes.
configure: setup
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

# Everything, the tests and benchmarks included.
host: configure frontend
	@cmake --build $(BUILD_DIR)

# Only what the app needs: the launcher and the host library it loads.
app: configure frontend
	@cmake --build $(BUILD_DIR) --target zorvi

build: host

run: app
	@scripts/run.sh $(BUILD_DIR)

test: build
	@$(MAKE) --no-print-directory lint test-host test-devbackend test-frontend

lint:
	@scripts/lint.sh

test-host:
	@cd $(BUILD_DIR) && ctest --output-on-failure -j2

test-devbackend:
	@if [ -d devbackend/tests ]; then /usr/bin/python3 -m pytest -q devbackend/tests; fi

test-frontend:
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent test:ci; fi

bench: build
	@scripts/bench.sh $(BUILD_DIR)

package: build
	@scripts/package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) frontend/dist
