#!/usr/bin/env bash
# Draws the program's icon and the About box picture with ImageMagick. The results are committed in art/;
# run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/../art"

# Icon: a small satellite with two solar wings on a blue disc, and a beacon wave.
convert -size 256x256 xc:none \
  -fill '#16325c' -draw 'circle 128,128 128,8' \
  -fill '#f2c230' -draw 'polygon 40,128 62,112 62,144' \
  -stroke '#9ec3ff' -strokewidth 6 -draw 'line 62,128 98,128' -draw 'line 158,128 194,128' \
  -stroke none -fill '#3b78c4' -draw 'rectangle 20,100 98,156' -draw 'rectangle 158,100 236,156' \
  -stroke '#9ec3ff' -strokewidth 2 -draw 'line 46,100 46,156' -draw 'line 72,100 72,156' \
  -draw 'line 184,100 184,156' -draw 'line 210,100 210,156' \
  -stroke none -fill '#d9dde3' -draw 'rectangle 100,98 156,158' \
  -fill '#8a939e' -draw 'rectangle 108,106 148,150' \
  -stroke '#d9dde3' -strokewidth 4 -draw 'line 128,98 128,60' -stroke none -fill '#ff5a4e' -draw 'circle 128,56 128,48' \
  -fill none -stroke '#ffd166' -strokewidth 5 -draw 'arc 100,20 156,76 200,340' \
  qualt1.png

# About box picture: the satellite over the Earth's limb among stars, 296 x 232.
convert -size 296x232 gradient:'#02040c'-'#0b1a3a' \
  -fill white -draw 'point 20,30' -draw 'point 60,80' -draw 'point 250,40' -draw 'point 200,20' \
  -draw 'point 280,110' -draw 'point 30,150' -draw 'point 120,25' -draw 'point 160,60' -draw 'point 90,120' \
  -draw 'circle 230,90 231,90' -draw 'circle 45,60 46,60' \
  -fill '#1f5fa8' -draw 'ellipse 148,330 260,140 0,360' \
  -fill '#2e8b57' -draw 'ellipse 110,215 60,18 0,360' -draw 'ellipse 200,205 40,12 0,360' \
  -fill none -stroke '#9ecbff' -strokewidth 3 -draw 'ellipse 148,330 262,142 180,360' \
  -stroke none -fill '#3b78c4' -draw 'polygon 70,70 130,88 124,110 64,92' -draw 'polygon 170,102 230,120 224,142 164,124' \
  -stroke '#9ec3ff' -strokewidth 1 -draw 'line 90,76 84,98' -draw 'line 110,82 104,104' \
  -draw 'line 190,108 184,130' -draw 'line 210,114 204,136' \
  -stroke none -fill '#d9dde3' -draw 'polygon 128,84 174,98 166,128 120,114' \
  -stroke '#d9dde3' -strokewidth 2 -draw 'line 151,91 158,62' -stroke none -fill '#ff5a4e' -draw 'circle 158,60 158,56' \
  -fill none -stroke '#ffd166' -strokewidth 2 -draw 'arc 146,38 176,68 200,330' -draw 'arc 136,28 186,78 205,325' \
  -quality 90 satellite.jpg
