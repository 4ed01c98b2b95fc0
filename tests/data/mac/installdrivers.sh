#!/bin/sh

# Dependencies
cd /usr
sudo mkdir local
cd local
sudo mkdir lib

# FTDI drivers
sudo cp "@TMP@"/libftd2xx.1.2.2.dylib /usr/local/lib
sudo ln -sf /usr/local/lib/libftd2xx.1.2.2.dylib /usr/local/lib/libftd2xx.dylib

# Lib USB drivers
sudo cp "@TMP@"/libusb-0.1.4.dylib /usr/local/lib
sudo ln -sf /usr/local/lib/libusb-0.1.4.dylib /usr/local/lib/libusb.dylib
sudo cp "@TMP@"/libusb-1.0.0.dylib /usr/local/lib
sudo ln -sf /usr/local/lib/libusb-1.0.0.dylib /usr/local/lib/libusb-1.0.dylib

exit 0