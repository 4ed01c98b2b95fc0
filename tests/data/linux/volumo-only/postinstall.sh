#!/bin/sh

sudo cp -r "@TMP@"/Qt /usr/local/lib

# Doc
sudo mkdir /usr/share/doc/"Lumivex"
sudo ln -s "/usr/local/bin/Lumivex"/Manuals /usr/share/doc/"Lumivex"/Manuals

# Permissions
sudo find "/usr/local/bin/Lumivex" ! -user 0 -prune -o -exec chmod go-w {} +

# Shortcuts
sudo chmod +x "/usr/local/bin/Lumivex"/Volumo
sudo mv "/usr/local/bin/Lumivex"/Setup "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo mv "@TMP@"/"setup_win_lumivex.sh" "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

sudo chmod +x "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo chmod +x "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

sudo mv "@TMP@"/lumivex.cfg "/usr/local/bin/Lumivex"/lumivex.cfg
sudo mv "@TMP@"/Firmwares.ini "/usr/local/bin/Lumivex"/Firmwares.ini

exit 0