#!/bin/sh

sudo rm -r /usr/local/lib/Qt
sudo rm "/usr/local/bin/Lumivex"/*.aeb
sudo rm "/usr/local/bin/Lumivex"/*.ini
sudo rm "/usr/local/bin/Lumivex"/*.txt
sudo rm "/usr/local/bin/Lumivex"/*.eff
sudo rm "/usr/local/bin/Lumivex"/*.cfg

sudo rm -r "/usr/local/bin/Lumivex"/System
sudo rm -r "/usr/local/bin/Lumivex"/Tools
sudo rm "/usr/local/bin/Lumivex"/Volumo
sudo rm -r "/usr/local/bin/Lumivex"/Volumo_Data
sudo rm "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo rm "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

exit 0