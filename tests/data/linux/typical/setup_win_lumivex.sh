#!/bin/sh

LD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib /usr/local/bin/Lumivex/setup_win_lumivex
