#!/bin/sh

sudo cp -r "@TMP@"/Qt /usr/local/lib

# Doc
sudo mkdir /usr/share/doc/"Lumivex"
sudo ln -s "/usr/local/bin/Lumivex"/Manuals /usr/share/doc/"Lumivex"/Manuals

# Permissions
sudo find "/usr/local/bin/Lumivex" ! -user 0 -prune -o -exec chmod go-w {} +

# Shortcuts
sudo mv "@TMP@"/showrun.desktop /usr/share/applications/showrun.desktop
sudo mv "@TMP@"/Showrun.sh "/usr/local/bin/Lumivex"/Showrun.sh
sudo mv "@TMP@"/Showrun.ico "/usr/local/bin/Lumivex"/Showrun.ico

sudo chmod +x "/usr/local/bin/Lumivex"/Showrun
sudo chmod +x "/usr/local/bin/Lumivex"/Showrun.sh
sudo ln -s "/usr/local/bin/Lumivex"/Showrun.sh /usr/bin/Showrun.sh

sudo mv "@TMP@"/consola.desktop /usr/share/applications/consola.desktop
sudo mv "@TMP@"/Consola.sh "/usr/local/bin/Lumivex"/Consola.sh
sudo mv "@TMP@"/Consola.ico "/usr/local/bin/Lumivex"/Consola.ico

sudo chmod +x "/usr/local/bin/Lumivex"/Consola
sudo chmod +x "/usr/local/bin/Lumivex"/Consola.sh
sudo ln -s "/usr/local/bin/Lumivex"/Consola.sh /usr/bin/Consola.sh

sudo mv "@TMP@"/consola2.desktop /usr/share/applications/consola2.desktop
sudo mv "@TMP@"/Consola2.sh "/usr/local/bin/Lumivex"/Consola2.sh
sudo mv "@TMP@"/Consola2.ico "/usr/local/bin/Lumivex"/Consola2.ico

sudo chmod +x "/usr/local/bin/Lumivex"/Consola2
sudo chmod +x "/usr/local/bin/Lumivex"/Consola2.sh
sudo ln -s "/usr/local/bin/Lumivex"/Consola2.sh /usr/bin/Consola2.sh

sudo mv "@TMP@"/brixel.desktop /usr/share/applications/brixel.desktop
sudo mv "@TMP@"/Brixel.sh "/usr/local/bin/Lumivex"/Brixel.sh
sudo mv "@TMP@"/Brixel.ico "/usr/local/bin/Lumivex"/Brixel.ico

sudo chmod +x "/usr/local/bin/Lumivex"/BRIXEL
sudo chmod +x "/usr/local/bin/Lumivex"/Brixel.sh
sudo ln -s "/usr/local/bin/Lumivex"/Brixel.sh /usr/bin/Brixel.sh

sudo mv "@TMP@"/airlume.desktop /usr/share/applications/airlume.desktop
sudo mv "@TMP@"/AirLume.ico "/usr/local/bin/Lumivex"/AirLume.ico
sudo mv "@TMP@"/AirLume.sh "/usr/local/bin/Lumivex"/AirLume.sh

sudo chmod +x "/usr/local/bin/Lumivex"/AirLume
sudo chmod +x "/usr/local/bin/Lumivex"/AirLume.sh
sudo ln -s "/usr/local/bin/Lumivex"/AirLume.sh /usr/bin/AirLume.sh

sudo chmod +x "/usr/local/bin/Lumivex"/Volumo
sudo mv "/usr/local/bin/Lumivex"/Setup "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo mv "@TMP@"/"setup_win_lumivex.sh" "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

sudo chmod +x "/usr/local/bin/Lumivex"/"setup_win_lumivex"
sudo chmod +x "/usr/local/bin/Lumivex"/"setup_win_lumivex.sh"

sudo mv "@TMP@"/lumivex.cfg "/usr/local/bin/Lumivex"/lumivex.cfg
sudo mv "@TMP@"/Firmwares.ini "/usr/local/bin/Lumivex"/Firmwares.ini

exit 0