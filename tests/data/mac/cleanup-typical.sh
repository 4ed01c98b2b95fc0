#!/bin/sh

sudo rm "/Applications/Lumivex"/*.aeb
sudo rm "/Applications/Lumivex"/*.ini
sudo rm "/Applications/Lumivex"/*.txt
sudo rm "/Applications/Lumivex"/*.eff
sudo rm "/Applications/Lumivex"/*.cfg
sudo rm "/Applications/Lumivex"/*.dylib

sudo rm -r "/Applications/Lumivex"/System
sudo rm -r "/Applications/Lumivex"/Tools
sudo rm -r "/Applications/Lumivex"/"Showrun.app"
sudo rm -r "/Applications/Lumivex"/"Consola.app"
sudo rm -r "/Applications/Lumivex"/"Consola2.app"
sudo rm -r "/Applications/Lumivex"/"Brixel.app"
sudo rm -r "/Applications/Lumivex"/"Airlume.app"
sudo rm -r "/Applications/Lumivex"/Volumo.app
sudo rm -r "/Applications/Lumivex"/Unitool.app
sudo rm -r "/Applications/Lumivex"/"setup_win_lumivex.app"

# faac
sudo rm /usr/local/lib/libfaac.*
sudo rm /usr/local/Cellar/faac/1.28/lib/libfaac.*

# ffmpeg
sudo rm /usr/local/lib/libavcodec.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.*
sudo rm /usr/local/lib/libavdevice.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.*
sudo rm /usr/local/lib/libavfilter.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.*
sudo rm /usr/local/lib/libavformat.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.*
sudo rm /usr/local/lib/libavresample.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.*
sudo rm /usr/local/lib/libavutil.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.*
sudo rm /usr/local/lib/libpostproc.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.*
sudo rm /usr/local/lib/libswresample.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.*
sudo rm /usr/local/lib/libswscale.*
sudo rm /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.*

# lame
sudo rm /usr/local/lib/libmp3lame.*
sudo rm /usr/local/Cellar/lame/3.99.5/lib/libmp3lame.*

# openssl
sudo rm /usr/local/Cellar/openssl/1.0.1f/lib/engines/*
sudo rm /usr/local/lib/libcrypto.*
sudo rm /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.*
sudo rm /usr/local/lib/libssl.*
sudo rm /usr/local/Cellar/openssl/1.0.1f/lib/libssl.*

# x264
sudo rm /usr/local/lib/libx264.*
sudo rm /usr/local/Cellar/x264/r2197.4/lib/libx264.*

# xvid
sudo rm /usr/local/lib/libxvidcore.*
sudo rm /usr/local/Cellar/xvid/1.3.2/lib/libxvidcore.*

# fmod
sudo rm /usr/local/lib/libfmod.*

sudo rm -r "/Applications/Lumivex"/Manuals

# FTDI drivers
sudo rm /usr/local/lib/libftd2xx.*

# Lib USB drivers
sudo rm /usr/local/lib/libusb-0.1.4.dylib
sudo rm /usr/local/lib/libusb.dylib
sudo rm /usr/local/lib/libusb-1.0.0.dylib
sudo rm /usr/local/lib/libusb-1.0.dylib

exit 0