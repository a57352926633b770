# Kova: build, run and test on Debian 12.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
ARGS       ?=
CMAKE_GEN  := -G Ninja

.PHONY: all setup build build-asan build-fuzz package run test bench fuzz format clean

all: build

setup:
	@bash packaging/setup-debian.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKOVA_SANITIZE=ON -DKOVA_BENCH=OFF

build-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD)

$(FUZZ_BUILD)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKOVA_FUZZ=ON -DKOVA_APP=OFF -DKOVA_TESTS=OFF -DKOVA_BENCH=OFF

build-fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target fuzzers

# The Debian package: a release build for /usr, packed by CPack into
# $(PACKAGE_BUILD)/kova_VERSION_ARCH.deb.
$(PACKAGE_BUILD)/build.ninja:
	cmake -S . -B $(PACKAGE_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DKOVA_TESTS=OFF -DKOVA_BENCH=OFF

package: $(PACKAGE_BUILD)/build.ninja
	cmake --build $(PACKAGE_BUILD)
	rm -f $(PACKAGE_BUILD)/kova_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Starts Kova on the default library folder (ARGS="--library DIR" for another).
run: setup build
	$(BUILD)/kova $(ARGS)

# Every test: unit, integration, end-to-end (Xvfb, session bus), page tests,
# the sanitizer build, a bounded run of every fuzzer and the package checks.
test: setup build build-asan build-fuzz package
	bash tests/run-all.sh $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)

# Long fuzzing session (FUZZ_SECONDS per target).
fuzz: setup build-fuzz
	bash fuzz/run.sh $(FUZZ_BUILD) long

bench: setup
	cmake -S . -B build-release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKOVA_TESTS=OFF
	cmake --build build-release
	bash bench/run.sh build-release

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) build-release
