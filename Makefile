# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
HOME_DIR ?= $(CURDIR)/run
PACKAGES := cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev libsqlite3-dev zlib1g-dev libpng-dev libavcodec-dev libavformat-dev libswresample-dev libswscale-dev ffmpeg
# Text: fontconfig and FreeType, and the DejaVu faces the font aliases name.
PACKAGES += libfreetype-dev libfontconfig-dev fonts-dejavu-core
# The presenter for a real display: Xlib, and XTEST with Xvfb for its tests.
PACKAGES += libx11-dev libxtst-dev xvfb xauth
# The sound importers' decoding is also watched by valgrind.
PACKAGES += valgrind
# Sound on the machine's outputs and inputs through ALSA; audio CDs through libcdio and its paranoia
# read-out (cd-paranoia is the CD benchmark's baseline).
PACKAGES += libasound2-dev libcdio-dev libcdio-paranoia-dev cd-paranoia

.PHONY: deps run release test debug tsan bench fuzz fuzz-build fuzz-seeds corpus clean

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

release: deps
	cmake -S . -B $(BUILD_DIR)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_TESTS=OFF
	cmake --build $(BUILD_DIR)/release -j $(JOBS) --target tavik-device-server

run: release
	mkdir -p $(HOME_DIR)
	$(BUILD_DIR)/release/tavik-device-server --home $(HOME_DIR)

debug: deps
	cmake -S . -B $(BUILD_DIR)/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON -DTAVIK_WERROR=ON
	cmake --build $(BUILD_DIR)/debug -j $(JOBS)

test: debug
	cd $(BUILD_DIR)/debug && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 300

# The DV devices' tests under ThreadSanitizer: the threads that share their counters and capture
# blocks (the FireWire bus's pacer, the monitor window on the main thread) and the stream nodes'
# workers up to the framework's shutdown. The run takes seconds; the build is most of the target.
TSAN_TESTS ?= Fwdv*
tsan: deps
	cmake -S . -B $(BUILD_DIR)/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TSAN=ON -DTAVIK_WERROR=ON
	cmake --build $(BUILD_DIR)/tsan -j $(JOBS) --target streams_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_DIR)/tsan/tests/streams_tests --gtest_filter='$(TSAN_TESTS)'

bench: deps
	cmake -S . -B $(BUILD_DIR)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_TESTS=OFF -DTAVIK_BENCH=ON
	cmake --build $(BUILD_DIR)/bench -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/bench/*_bench; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2 || exit 1; done

FUZZ_SECONDS ?= 30
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVIK_TESTS=OFF -DTAVIK_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
	cmake --build $(BUILD_DIR)/fuzz -j $(JOBS)

# Each program starts from its seeds in fuzz/corpus/<program>/ (read only) and keeps what it finds
# in the build folder.
fuzz: fuzz-build
	@for f in $(BUILD_DIR)/fuzz/fuzz/*_fuzz; do [ -x "$$f" ] || continue; n=$$(basename $$f); \
	  mkdir -p $(BUILD_DIR)/fuzz/corpus/$$n; seeds=""; [ -d fuzz/corpus/$$n ] && seeds=fuzz/corpus/$$n; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(BUILD_DIR)/fuzz/$$n- \
	    $(BUILD_DIR)/fuzz/corpus/$$n $$seeds || exit 1; done

# Runs each program over its seeds alone, once, with no mutation: the same inputs every time, as CI
# runs them after the tests.
fuzz-seeds: fuzz-build
	@for f in $(BUILD_DIR)/fuzz/fuzz/*_fuzz; do [ -x "$$f" ] || continue; n=$$(basename $$f); \
	  [ -d fuzz/corpus/$$n ] || continue; \
	  "$$f" -runs=0 -artifact_prefix=$(BUILD_DIR)/fuzz/$$n- fuzz/corpus/$$n >$(BUILD_DIR)/fuzz/$$n.seeds.log 2>&1 || \
	    { tail -40 $(BUILD_DIR)/fuzz/$$n.seeds.log; echo "$$n: failed on its seeds"; exit 1; }; done; \
	echo "every fuzz program ran its seeds clean"

# Writes every program's seeds again, with the project's own encoders (see fuzz/support/fuzz_seeds.h);
# a program that writes none is named.
corpus: fuzz-build
	@for f in $(BUILD_DIR)/fuzz/fuzz/*_fuzz; do [ -x "$$f" ] || continue; n=$$(basename $$f); \
	  rm -rf fuzz/corpus/$$n; mkdir -p fuzz/corpus/$$n; \
	  TAVIK_FUZZ_SEEDS=$(CURDIR)/fuzz/corpus/$$n "$$f" -runs=0 >/dev/null 2>&1 || { echo "$$n: failed"; exit 1; }; \
	  [ -n "$$(ls -A fuzz/corpus/$$n)" ] || { echo "$$n: writes no seeds"; rmdir fuzz/corpus/$$n; }; done

clean:
	rm -rf $(BUILD_DIR)
