# The two set-up commands: `make run` and `make test`.
BUILD ?= build
JOBS  ?= 2
ARGS  ?=

.PHONY: deps build run test bench fuzz clean install uninstall package

deps:
	@bash scripts/deps.sh

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/quillbox $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

# Installing: the stripped program, manual page, completions, systemd user
# unit and documents under PREFIX (staged under DESTDIR when set); with
# DEBUG=1 also its debug information under PREFIX/lib/debug/.build-id.
# CMake's install rules do the work; uninstall removes the files the last
# `make install` wrote, by the list it kept.
PREFIX ?= /usr/local
DEBUG ?=
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip --prefix "$(PREFIX)"
	cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt
ifneq ($(DEBUG),)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --component debug --prefix "$(PREFIX)"
	{ echo; cat $(BUILD)/install_manifest_debug.txt; } >> $(BUILD)/installed-files.txt
endif

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD)/installed-files.txt -P cmake/uninstall.cmake

# The Debian package, build/package/quillbox_VERSION_ARCH.deb; with DBGSYM=1
# also its debug information as quillbox-dbgsym_VERSION_ARCH.ddeb.
DBGSYM ?=
package: build
	cd $(BUILD) && cpack -B package $(if $(DBGSYM),-D CPACK_STRIP_FILES=OFF -D CPACK_DEBIAN_DEBUGINFO_PACKAGE=ON)

# Every benchmark, then load, save and search at 100k commands once more
# under each installed replacement allocator, for comparison.
bench: build
	./$(BUILD)/qb_bench
	bash scripts/bench_alloc.sh $(BUILD)
	bash tests/e2e/setup.sh
	QB_BINARY=$(abspath $(BUILD))/quillbox node bench/page_bench.mjs
	QB_BINARY=$(abspath $(BUILD))/quillbox node bench/page_fill_import.mjs

# The parser and decoders under address and undefined-behaviour sanitizers,
# fed by a mutation driver for FUZZ_SECONDS.
FUZZ_SECONDS ?= 120
fuzz: deps
	cmake -S . -B build-fuzz -DQB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all"
	cmake --build build-fuzz -j$(JOBS) --target qb_fuzz
	cd build-fuzz && ./qb_fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
