#!/bin/sh
# Installs what the benchmarks compare against (never needed by the tools):
# FFTW, libtiff and its tools, numpy, h5py, scikit-image and Pillow for Debian's python3,
# hyperfine, bc.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq libfftw3-dev libtiff-dev libtiff-tools imagemagick python3-numpy python3-h5py python3-skimage python3-pil hyperfine bc
