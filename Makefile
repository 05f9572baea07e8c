# make run  — install what is missing, build, start Zorvi with the development backend
# make test — install what is missing, build, run every test
# make package — build the Debian package of the host (zorvi_<version>_<arch>.deb in the build folder)
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all setup frontend host build run test test-host test-devbackend test-frontend lint bench package clean

all: build

setup:
	@scripts/setup.sh

frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

host: setup frontend
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD_DIR)

build: host

run: build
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
