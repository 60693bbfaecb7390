#!/bin/sh
# Runs a test program, or one test of it, in a profile folder of its own:
#   run-in-profile.sh <profiles folder> <program> [arguments...]
# CTest runs every GoogleTest test as its own process, many at once; each gets
# fresh HOME, XDG and machine folders named after its --gtest_filter, so that
# no two tests share a registry hive, a store or a key folder, and nothing
# touches the real user's settings.
set -eu
base=$1
shift
name=list
for arg in "$@"; do
  case $arg in
    --gtest_filter=*) name=${arg#--gtest_filter=} ;;
  esac
done
dir=$base/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_')
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/machine"
export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/home/.config"
export XDG_DATA_HOME="$dir/home/.local/share"
export LUMIDOR_MACHINE_ROOT="$dir/machine"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$@"
