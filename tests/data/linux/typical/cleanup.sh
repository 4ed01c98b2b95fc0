#!/bin/sh

sudo rm -r /usr/local/lib/Qt
sudo rm "/usr/local/bin/Lumivex"/*.aeb
sudo rm "/usr/local/bin/Lumivex"/*.ini
sudo rm "/usr/local/bin/Lumivex"/*.txt
sudo rm "/usr/local/bin/Lumivex"/*.eff
sudo rm "/usr/local/bin/Lumivex"/*.cfg

sudo rm -r "/usr/local/bin/Lumivex"/System
sudo rm -r "/usr/local/bin/Lumivex"/Tools
sudo rm /usr/bin/Showrun.sh
sudo rm "/usr/local/bin/Lumivex"/Showrun
sudo rm "/usr/local/bin/Lumivex"/Showrun.sh
sudo rm /usr/share/applications/showrun.desktop
sudo rm /usr/bin/Consola.sh
sudo rm "/usr/local/bin/Lumivex"/Consola
sudo rm "/usr/local/bin/Lumivex"/Consola.sh
sudo rm /usr/share/applications/consola.desktop
sudo rm /usr/bin/Consola2.sh
sudo rm "/usr/local/bin/Lumivex"/Consola2
sudo rm "/usr/local/bin/Lumivex"/Consola2.sh
sudo rm /usr/share/applications/consola2.desktop
sudo rm /usr/bin/Brixel.sh
sudo rm "/usr/local/bin/Lumivex"/BRIXEL
sudo rm "/usr/local/bin/Lumivex"/Brixel.sh
sudo rm /usr/share/applications/brixel.desktop
sudo rm /usr/bin/AirLume.sh
sudo rm "/usr/local/bin/Lumivex"/AirLume
sudo rm "/usr/local/bin/Lumivex"/AirLume.sh
sudo rm /usr/share/applications/airlume.desktop
sudo rm "/usr/local/bin/Lumivex"/Volumo
sudo rm -r "/usr/local/bin/Lumivex"/Volumo_Data
sudo rm "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo rm "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

sudo rm -r "/usr/local/bin/Lumivex"/Manuals

# FTDI drivers
sudo rm /usr/local/lib/libftd2xx.*

# Lib USB drivers
sudo rm /usr/local/lib/libusb-0.1.*

exit 0