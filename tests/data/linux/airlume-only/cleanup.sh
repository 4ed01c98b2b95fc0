#!/bin/sh

sudo rm -r /usr/local/lib/Qt
sudo rm "/usr/local/bin/Lumivex"/*.aeb
sudo rm "/usr/local/bin/Lumivex"/*.ini
sudo rm "/usr/local/bin/Lumivex"/*.txt
sudo rm "/usr/local/bin/Lumivex"/*.eff
sudo rm "/usr/local/bin/Lumivex"/*.cfg

sudo rm -r "/usr/local/bin/Lumivex"/System
sudo rm -r "/usr/local/bin/Lumivex"/Tools
sudo rm /usr/bin/AirLume.sh
sudo rm "/usr/local/bin/Lumivex"/AirLume
sudo rm "/usr/local/bin/Lumivex"/AirLume.sh
sudo rm /usr/share/applications/airlume.desktop
sudo rm "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo rm "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

sudo rm -r "/usr/local/bin/Lumivex"/Manuals

exit 0