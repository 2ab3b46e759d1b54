# Thin wrapper over CMake: `make example` builds nvindex and runs it on the
# bundled example, `make test` builds everything and runs every test,
# `make valgrind` runs them again under memcheck and `make fuzz` runs the
# fuzz targets.  Each of these first installs the packages the build lacks
# (scripts/install-deps), and so do `make tarball` and `make package`;
# `make install` never installs packages: it fails with CMake's message on
# what is missing.  Warnings are errors here; plain cmake leaves them warnings.
MAKEFLAGS += --no-print-directory

BUILD    ?= build
ASAN     ?= build-asan
PKG      ?= build-pkg
MEMCHECK ?= build-valgrind
FUZZ     ?= build-fuzz
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
DEPS     ?= scripts/install-deps
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_WERROR=ON $(CMAKE_FLAGS) >/dev/null

.PHONY: all deps build example test sanitize valgrind fuzz bench install tarball package clean

all: build

# DEPS=: skips the check for missing packages.
deps:
	@$(DEPS)

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DNV_SANITIZE=ON -DNV_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# Every test under valgrind memcheck, and every program a test starts; a
# memory error or a leak fails the test.
valgrind: deps
	cmake -S . -B $(MEMCHECK) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_VALGRIND=ON -DNV_WERROR=ON \
	  $(CMAKE_FLAGS) >/dev/null
	cmake --build $(MEMCHECK) -j $(JOBS)
	ctest --test-dir $(MEMCHECK) --output-on-failure -j $(JOBS)

# Builds the fuzz targets with clang++ and runs each for FUZZ_SECONDS,
# JOBS at a time (see fuzz/run).
FUZZ_SECONDS ?= 20
fuzz: deps
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DNV_FUZZ=ON -DNV_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers
	JOBS=$(JOBS) fuzz/run $(FUZZ) $(FUZZ_SECONDS)

# Runs nvindex twice on a copy of examples/ in the build folder (a build,
# then a check that finds every index up to date) and shows its log.
EXAMPLE  ?= $(BUILD)/example
example: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target nvindex
	rm -rf $(EXAMPLE)
	mkdir -p $(EXAMPLE)
	cp examples/norvel.conf examples/*.ndl $(EXAMPLE)/
	cd $(EXAMPLE) && NVCONFIG=norvel.conf $(abspath $(BUILD))/bin/nvindex \
	  && NVCONFIG=norvel.conf $(abspath $(BUILD))/bin/nvindex
	@echo "---- $(EXAMPLE)/nv-log"
	@cat $(EXAMPLE)/nv-log

# Times nvindex -f against the fgets baseline on generated nodelists of
# 10^4 to 10^6 lines (needs Google Benchmark), the node lookup, nvlookup's
# search and mask walks, lookups through a wildcard name in a crowded
# directory, the reading of a configuration of up to 200,000 lines, nvdiff
# against cp and sync, nvlookup's -i and -j against -1 over a whole
# list and nvzone's zone of it against -i, nvweb under the load of wrk (Debian's wrk, installed by
# scripts/install-deps), and nvreport's statistics against nvindex -f and
# its changes against the statistics of both lists.  BENCH_ARGS=  runs every nvindex
# and nvdiff benchmark, not only the ratios.
BENCH_ARGS ?= --benchmark_filter=BM_Ratio
bench: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target nvindex_bench nodelist_lookup_bench \
	  nodelist_walk_bench nodelist_name_bench conf_read_bench nvdiff_bench nvlookup_bench \
	  nvlookup_many_bench nvweb_bench nvreport_bench
	$(BUILD)/bench/nvindex_bench $(BENCH_ARGS)
	$(BUILD)/bench/nodelist_lookup_bench --benchmark_filter=Ratio
	$(BUILD)/bench/nodelist_walk_bench --benchmark_filter=Ratio
	$(BUILD)/bench/nodelist_name_bench
	$(BUILD)/bench/conf_read_bench
	$(BUILD)/bench/nvdiff_bench $(BENCH_ARGS)
	$(BUILD)/bench/nvlookup_bench --benchmark_filter=Ratio
	$(BUILD)/bench/nvlookup_many_bench --benchmark_filter=Ratio
	$(BUILD)/bench/nvweb_bench
	$(BUILD)/bench/nvreport_bench

# Builds and installs under the prefix the build is configured with
# (/usr/local; set another with CMAKE_FLAGS=-DCMAKE_INSTALL_PREFIX=...).
# DESTDIR=/some/root installs into a staging tree.
install:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# The release tarball, $(PKG)/norvel-VERSION.tar.gz: the source tree as
# CPack selects it (no git files, build folders or editor backups), without
# debian/, packed the same way every time: names sorted, owner root, modes
# without group or other write, every time that of debian/changelog's
# latest entry, gzip without a name or time.  Two checkouts of the same
# source give the same bytes.
VERSION := $(shell sed -n '1s/^norvel (\(.*\)-[^-]*).*/\1/p' debian/changelog)
SOURCE_DATE := $(shell sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)
tarball: deps
	rm -rf $(PKG)
	cmake -S . -B $(PKG)/tarball -DBUILD_TESTING=OFF >/dev/null
	cd $(PKG)/tarball && cpack --config CPackSourceConfig.cmake >/dev/null
	mkdir $(PKG)/tarball/tree
	tar -xzf $(PKG)/tarball/norvel-$(VERSION).tar.gz -C $(PKG)/tarball/tree
	tar -C $(PKG)/tarball/tree --exclude=norvel-$(VERSION)/debian --sort=name --format=gnu \
	  --owner=0 --group=0 --numeric-owner --mode=go-w,a+rX --mtime='$(SOURCE_DATE)' \
	  -cf - norvel-$(VERSION) | gzip -9n > $(PKG)/norvel-$(VERSION).tar.gz
	mv $(PKG)/tarball/tree/norvel-$(VERSION) $(PKG)/
	rm -rf $(PKG)/tarball

# The Debian package, built by dpkg-buildpackage from debian/ on the release
# tarball as its .orig.tar.gz, source and binary.  The tests run on the way,
# under Debian's build flags; DEB_BUILD_OPTIONS=nocheck leaves them out and
# also sets the nocheck build profile, so that GoogleTest need not be
# installed.  $(PKG)/ ends up with the tarball, the source package, the
# .deb, its debug symbols and the .changes file.
NOCHECK_PROFILE := $(if $(filter nocheck,$(DEB_BUILD_OPTIONS)),nocheck)
package: tarball
	cp $(PKG)/norvel-$(VERSION).tar.gz $(PKG)/norvel_$(VERSION).orig.tar.gz
	cd $(PKG)/norvel-$(VERSION) && DEB_CXXFLAGS_APPEND="$(DEB_CXXFLAGS_APPEND) -Werror" \
	  DEB_BUILD_PROFILES="$(strip $(DEB_BUILD_PROFILES) $(NOCHECK_PROFILE))" \
	  dpkg-buildpackage -us -uc -j$(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) $(PKG) $(MEMCHECK) $(FUZZ)
