#!/bin/sh

sudo rm -r /usr/local/lib/Qt
sudo rm "/opt/Light Suite"/*.aeb
sudo rm "/opt/Light Suite"/*.ini
sudo rm "/opt/Light Suite"/*.txt
sudo rm "/opt/Light Suite"/*.eff
sudo rm "/opt/Light Suite"/*.cfg

sudo rm -r "/opt/Light Suite"/System
sudo rm -r "/opt/Light Suite"/Tools
sudo rm /usr/bin/Showrun.sh
sudo rm "/opt/Light Suite"/Showrun
sudo rm "/opt/Light Suite"/Showrun.sh
sudo rm /usr/share/applications/showrun.desktop
sudo rm "/opt/Light Suite"/"setup_win_lumivex"
sudo rm "/opt/Light Suite"/"setup_win_lumivex.sh"

exit 0