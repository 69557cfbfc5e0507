# The two set-up commands of the README, plus a few conveniences.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-asan
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all deps build build-programs build-sanitize run test test-sanitize clean install uninstall package package-check

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the two programs and what an install puts beside them (man pages,
# icons, the web viewer): the tests are built by `make test`.
build-programs: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tessaran tessaran-cli tessaran_data web_viewer

run: build-programs
	./$(BUILD_DIR)/tessaran

# The engine, the window and every test again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
build-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARAN_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE_DIR) && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize

# Installs under $(PREFIX) (and under $(DESTDIR) when given, for staging);
# `make uninstall` removes exactly the files that install wrote.
install: build-programs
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
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)

# Runs every libFuzzer target for FUZZ_SECONDS (default 60) each. New
# inputs go to build-fuzz/found/<target>; crashes to build-fuzz/crashes.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = kro_header str_to_int merge_names tile_names psd_reader tiff_source
.PHONY: fuzz
fuzz:
	./scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARAN_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	mkdir -p $(FUZZ_DIR)/crashes
	set -e; for target in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_DIR)/found/$$target; \
	    echo "== $$target ($(FUZZ_SECONDS) s)"; \
	    $(FUZZ_DIR)/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=256 -print_final_stats=1 \
	        -artifact_prefix=$(FUZZ_DIR)/crashes/$$target- \
	        $(FUZZ_DIR)/found/$$target fuzz/corpus/$$target 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true; \
	done
	@if [ -n "$$(ls $(FUZZ_DIR)/crashes)" ]; then \
	    echo "Findings in $(FUZZ_DIR)/crashes: fix them and add each input to fuzz/corpus/<target>/"; exit 1; fi
