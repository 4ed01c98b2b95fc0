#!/bin/sh

sudo cp -r "@TMP@"/Qt /usr/local/lib

# Doc
sudo mkdir /usr/share/doc/"Lumivex"
sudo ln -s "/opt/Light Suite"/Manuals /usr/share/doc/"Lumivex"/Manuals

# Permissions
sudo find "/opt/Light Suite" ! -user 0 -prune -o -exec chmod go-w {} +

# Shortcuts
sudo mv "@TMP@"/showrun.desktop /usr/share/applications/showrun.desktop
sudo mv "@TMP@"/Showrun.sh "/opt/Light Suite"/Showrun.sh
sudo mv "@TMP@"/Showrun.ico "/opt/Light Suite"/Showrun.ico

sudo chmod +x "/opt/Light Suite"/Showrun
sudo chmod +x "/opt/Light Suite"/Showrun.sh
sudo ln -s "/opt/Light Suite"/Showrun.sh /usr/bin/Showrun.sh

sudo mv "/opt/Light Suite"/Setup "/opt/Light Suite"/"setup_win_lumivex"
sudo mv "@TMP@"/"setup_win_lumivex.sh" "/opt/Light Suite"/"setup_win_lumivex.sh"

sudo chmod +x "/opt/Light Suite"/"setup_win_lumivex"
sudo chmod +x "/opt/Light Suite"/"setup_win_lumivex.sh"

sudo mv "@TMP@"/lumivex.cfg "/opt/Light Suite"/lumivex.cfg
sudo mv "@TMP@"/Firmwares.ini "/opt/Light Suite"/Firmwares.ini

exit 0