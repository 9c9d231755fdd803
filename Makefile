# The two set-up commands of the README: `make run` and `make check`.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
BUILD_CLANG ?= build-clang-warnings
# Seconds each fuzz target runs, and how many targets run at once.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

PROGRAMS   := kestrin-wizard kestrin-console

.PHONY: all deps configure build programs run check unit-sanitized unit-tsan clang-warnings fuzz clean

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

# Whole suite, e2e included, then the unit tests again under ASan and UBSan,
# then everything built with clang, where a warning fails the build.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) unit-sanitized
	$(MAKE) clang-warnings

unit-sanitized: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_SANITIZE=address,undefined \
	    -DKESTRIN_BUILD_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS) -L unit

# Programs, tests and benchmarks compiled by clang without optimisation or
# debug information (only its warnings are wanted), and not run.
clang-warnings:
	./tools/install-deps.sh clang
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_CLANG) -DCMAKE_BUILD_TYPE= -DKESTRIN_WERROR=ON
	cmake --build $(BUILD_CLANG) -j $(JOBS)

# The unit tests under ThreadSanitizer: the library's monitor and event
# threads, the dispatcher, and the graphical wizard's worker and listener.
unit-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=thread \
	    -DKESTRIN_BUILD_BENCH=OFF
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L unit

# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each for
# FUZZ_SECONDS from the seed corpora under fuzz/corpus/.
fuzz:
	./tools/install-deps.sh fuzz
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKESTRIN_BUILD_FUZZ=ON -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCH=OFF -DKESTRIN_BUILD_GUI=OFF
	cmake --build $(BUILD_FUZZ) --target fuzz_targets -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) ./tools/run-fuzz.sh $(BUILD_FUZZ)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_CLANG)
