# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench package clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/ombrelta-desktop

test: build
	scripts/run-tests $(BUILD)

bench: build
	scripts/run-benchmarks $(BUILD)

# The Debian and RPM packages and the AppImage route's update archive, in dist/, from a build of its own
# (Release, no tests). Deployment values go in PACKAGE_CMAKE_ARGS, e.g. -DOMBRELTA_UPDATE_ENDPOINT=...
PACKAGE_BUILD ?= build-package
VERSION := $(shell sed -n 's/^project(ombrelta_desktop VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(PACKAGE_CMAKE_ARGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target ombrelta-desktop
	scripts/package $(PACKAGE_BUILD)/ombrelta-desktop $(VERSION) dist

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) dist
