#!/bin/sh

sudo cp @TMP@/60-Lumivex.rules /etc/udev/rules.d
sudo cp "@TMP@"/libftd2xx.so.1.3.6 /usr/local/lib
sudo cp "@TMP@"/libusb-0.1.so.4.4.4 /usr/local/lib

# FTDI
sudo ln -s /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so

# USB
sudo ln -s /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4

service udev restart

exit 0