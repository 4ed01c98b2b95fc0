#!/bin/sh

sudo rm -r /usr/local/lib/Qt
# FTDI drivers
sudo rm /usr/local/lib/libftd2xx.*

# Lib USB drivers
sudo rm /usr/local/lib/libusb-0.1.*

exit 0