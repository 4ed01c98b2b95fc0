#!/bin/sh

# FTDI drivers
sudo rm /usr/local/lib/libftd2xx.*

# Lib USB drivers
sudo rm /usr/local/lib/libusb-0.1.4.dylib
sudo rm /usr/local/lib/libusb.dylib
sudo rm /usr/local/lib/libusb-1.0.0.dylib
sudo rm /usr/local/lib/libusb-1.0.dylib

exit 0