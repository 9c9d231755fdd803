# The two set-up commands of the README: `make run` and `make check`.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

PROGRAMS   := kestrin-wizard kestrin-console

.PHONY: all deps configure build programs run check unit-sanitized unit-tsan clean

all: build

deps:
	./tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what `run` starts, without the tests and benchmarks.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# Builds and starts the console wizard.
run: programs
	$(BUILD)/foundation/Kestrin/src/kestrin-wizard --cli

# Whole suite, e2e included, then the unit tests again under ASan and UBSan.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) unit-sanitized

unit-sanitized: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_SANITIZE=address,undefined \
	    -DKESTRIN_BUILD_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS) -L unit

# The unit tests under ThreadSanitizer: the library's monitor and event
# threads, the dispatcher, and the graphical wizard's worker and listener.
unit-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=thread \
	    -DKESTRIN_BUILD_BENCH=OFF
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L unit

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)
