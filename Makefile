# The two set-up commands: `make run` and `make test`.
BUILD ?= build
JOBS  ?= 2
ARGS  ?=

.PHONY: deps build run test bench clean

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

bench: build
	GLIBC_TUNABLES=glibc.malloc.hugetlb=1 ./$(BUILD)/qb_bench

clean:
	rm -rf $(BUILD)
