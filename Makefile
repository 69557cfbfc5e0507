# The two set-up commands of the README, plus a few conveniences.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all deps build run test clean install uninstall package package-check

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/tessaran

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Installs under $(PREFIX) (and under $(DESTDIR) when given, for staging);
# `make uninstall` removes exactly the files that install wrote.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

uninstall:
	sh scripts/uninstall.sh $(BUILD_DIR)/install_manifest.txt

# The Debian package tessaran_<version>_<arch>.deb, written to $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Builds the package like `make package` and inspects it: control fields,
# dependencies, file list, and the unpacked programs.
package-check: build
	sh tests/install/check_package.sh cpack $(BUILD_DIR) . \
	   "$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(BUILD_DIR)/CMakeCache.txt)" $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
