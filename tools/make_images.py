#!/usr/bin/env python3
"""Draws the skin's images (skin/image/**.svg). All of them are drawn here for this project.

The layouts and the code name images as ".png"; the toolkit draws a ".png" name from the ".svg" of the
same name when the skin holds no bitmap. Run after a change and commit the output.
"""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skin", "image")

BLUE = "#1479B8"
DARK = "#0D4F7A"
ORANGE = "#E47100"
GREEN = "#3E8E41"
GREY = "#5B6670"
LIGHT = "#EAF4FB"


def svg(w, h, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s\n</svg>\n'
            % (w, h, w, h, body))


def put(name, w, h, body):
    path = os.path.join(ROOT, name + ".svg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(svg(w, h, body))


def caption_glyphs():
    stroke = 'stroke="#FFFFFF" stroke-width="1.6" fill="none" stroke-linecap="round"'
    put("minbtn", 16, 16, '<line x1="4" y1="8.5" x2="12" y2="8.5" %s/>' % stroke)
    put("maxbtn", 16, 16, '<rect x="4" y="4" width="8" height="8" rx="1" %s/>' % stroke)
    put("restorebtn", 16, 16, '<rect x="3.5" y="6" width="6.5" height="6.5" rx="1" %s/>'
        '<path d="M6 4h6.5v6.5" %s/>' % (stroke, stroke))
    put("closebtn", 16, 16, '<path d="M4.5 4.5l7 7M11.5 4.5l-7 7" %s/>' % stroke)
    put("assist", 16, 16, '<path d="M3 4.5h10M3 8h10M3 11.5h10" %s/>' % stroke)


def app_icon():
    put("app_icon", 64, 64, """<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#2BA3E0"/><stop offset="1" stop-color="#0D4F7A"/></linearGradient></defs>
<rect x="4" y="4" width="56" height="56" rx="14" fill="url(#g)"/>
<path d="M20 16h18l8 8v24a3 3 0 0 1-3 3H20a3 3 0 0 1-3-3V19a3 3 0 0 1 3-3z" fill="#FFFFFF" opacity="0.95"/>
<path d="M38 16v8h8" fill="#CFE7F6"/>
<path d="M22 44l7-9 5 6 3-4 5 7z" fill="#2BA3E0"/><circle cx="27" cy="29" r="3" fill="#F4B400"/>
<circle cx="44" cy="44" r="9" fill="#3E8E41" stroke="#FFFFFF" stroke-width="2.5"/>
<path d="M40 44.5l3 3 5-6" stroke="#FFFFFF" stroke-width="2.5" fill="none" stroke-linecap="round"
 stroke-linejoin="round"/>""")


def banners():
    for name, tint, shape in (("banner_bg", "#E8F4FC", "#CFE7F6"), ("banner_bg2", "#FFF3E6", "#FBDDBD"),
                              ("banner_bg1", "#EAF6EA", "#CDE8CE")):
        put(name, 1000, 70, """<defs><linearGradient id="b" x1="0" y1="0" x2="1" y2="0">
<stop offset="0" stop-color="#FFFFFF"/><stop offset="0.55" stop-color="%s"/><stop offset="1" stop-color="%s"/>
</linearGradient></defs>
<rect width="1000" height="70" fill="url(#b)"/>
<path d="M640 70 C720 20 820 60 900 10 L1000 0 L1000 70Z" fill="%s" opacity="0.55"/>
<path d="M760 70 C830 40 900 70 1000 30 L1000 70Z" fill="%s" opacity="0.7"/>
<rect y="69" width="1000" height="1" fill="#DCE3EA"/>""" % (tint, tint, shape, shape))


def logos():
    put("scan_files", 50, 50, """<circle cx="25" cy="25" r="24" fill="%s"/>
<rect x="12" y="15" width="26" height="18" rx="3" fill="#FFFFFF"/>
<rect x="15" y="33" width="20" height="4" rx="1" fill="#CFE7F6"/>
<rect x="17" y="19" width="6" height="10" rx="1" fill="%s"/><rect x="25" y="19" width="10" height="2" fill="#9CC9E6"/>
<rect x="25" y="23" width="8" height="2" fill="#9CC9E6"/><rect x="25" y="27" width="10" height="2" fill="#9CC9E6"/>""" % (BLUE, BLUE))
    put("advance_scan", 50, 50, """<circle cx="25" cy="25" r="24" fill="%s"/>
<circle cx="22" cy="22" r="9" fill="none" stroke="#FFFFFF" stroke-width="3.5"/>
<path d="M29 29l8 8" stroke="#FFFFFF" stroke-width="4" stroke-linecap="round"/>""" % ORANGE)
    put("recover_file", 50, 50, """<circle cx="25" cy="25" r="24" fill="%s"/>
<path d="M17 13h12l6 6v18a2 2 0 0 1-2 2H17a2 2 0 0 1-2-2V15a2 2 0 0 1 2-2z" fill="#FFFFFF"/>
<path d="M20 27l4 4 7-8" stroke="%s" stroke-width="3" fill="none" stroke-linecap="round"
 stroke-linejoin="round"/>""" % (GREEN, GREEN))
    put("btn_scan", 32, 32, """<rect x="3" y="7" width="26" height="18" rx="3" fill="#FFFFFF"/>
<rect x="7" y="11" width="7" height="10" rx="1" fill="%s"/><rect x="16" y="12" width="9" height="2" fill="#9CC9E6"/>
<rect x="16" y="16" width="7" height="2" fill="#9CC9E6"/><rect x="16" y="20" width="9" height="2" fill="#9CC9E6"/>""" % BLUE)
    put("btn_recover", 32, 32, """<path d="M9 4h10l6 6v17a2 2 0 0 1-2 2H9a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z" fill="#FFFFFF"/>
<path d="M11 18l4 4 7-8" stroke="%s" stroke-width="2.6" fill="none" stroke-linecap="round"/>""" % GREEN)
    put("btn_create_image", 28, 32, """<ellipse cx="14" cy="8" rx="11" ry="4" fill="#FFFFFF"/>
<path d="M3 8v16c0 2.2 4.9 4 11 4s11-1.8 11-4V8c0 2.2-4.9 4-11 4S3 10.2 3 8z" fill="#FFFFFF" opacity="0.85"/>
<path d="M3 16c0 2.2 4.9 4 11 4s11-1.8 11-4" stroke="%s" stroke-width="1.4" fill="none"/>""" % BLUE)
    white = 'stroke="#FFFFFF" stroke-width="2" fill="none" stroke-linecap="round" stroke-linejoin="round"'
    put("btn_scan_icon", 18, 18, '<circle cx="8" cy="8" r="5" %s/><path d="M12 12l4 4" %s/>' % (white, white))
    put("btn_recover_icon", 18, 18, '<path d="M9 3v9M5 8l4 4 4-4M3 15h12" %s/>' % white)
    put("btn_start_icon", 20, 20, '<path d="M7 4l7 6-7 6" %s/>' % white)


def drives():
    put("removable_drive", 24, 24, """<rect x="7" y="2" width="10" height="6" rx="1" fill="#9AA6B2"/>
<rect x="4" y="7" width="16" height="15" rx="3" fill="%s"/><rect x="8" y="12" width="8" height="2" rx="1"
 fill="#FFFFFF" opacity="0.8"/>""" % BLUE)
    put("physical_drive", 24, 24, """<rect x="3" y="5" width="18" height="14" rx="3" fill="%s"/>
<circle cx="12" cy="12" r="4" fill="#FFFFFF" opacity="0.85"/><circle cx="12" cy="12" r="1.3" fill="%s"/>""" % (GREY, GREY))
    put("drive_usb", 22, 24, """<path d="M5 4h9l4 4v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z" fill="#3B9AD9"/>
<rect x="6" y="7" width="2" height="4" fill="#FFFFFF"/><rect x="9.5" y="7" width="2" height="4" fill="#FFFFFF"/>
<rect x="13" y="7" width="2" height="4" fill="#FFFFFF"/>""")
    put("drive", 22, 24, """<rect x="2" y="6" width="18" height="12" rx="2" fill="#7D8A96"/>
<circle cx="16" cy="12" r="1.5" fill="#7CFC9A"/><rect x="5" y="11" width="7" height="2" rx="1" fill="#FFFFFF"
 opacity="0.7"/>""")
    put("image_files", 24, 24, """<rect x="4" y="6" width="16" height="15" rx="2" fill="%s"/>
<rect x="6" y="3" width="12" height="3" rx="1" fill="#F5B971"/><circle cx="12" cy="13.5" r="4" fill="#FFFFFF"
 opacity="0.9"/>""" % ORANGE)
    put("image_file", 24, 24, """<path d="M6 3h9l5 5v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" fill="#F3A24B"/>
<circle cx="12" cy="14" r="4" fill="#FFFFFF"/><circle cx="12" cy="14" r="1.3" fill="#F3A24B"/>""")


def list_images():
    put("checkbox", 72, 34, """<rect x="0.5" y="22.5" width="11" height="11" rx="2" fill="#FFFFFF" stroke="#9AA6B2"/>
<rect x="12.5" y="22.5" width="11" height="11" rx="2" fill="#FFFFFF" stroke="%s"/>
<rect x="24.5" y="22.5" width="11" height="11" rx="2" fill="#F0F2F4" stroke="#C8CED4"/>
<rect x="36.5" y="22.5" width="11" height="11" rx="2" fill="%s" stroke="%s"/>
<rect x="39" y="27" width="6" height="2" fill="#FFFFFF"/>
<rect x="48.5" y="22.5" width="11" height="11" rx="2" fill="%s" stroke="%s"/>
<path d="M50.8 28.2l2.4 2.4 4.4-5" stroke="#FFFFFF" stroke-width="1.7" fill="none" stroke-linecap="round"/>
<rect x="60.5" y="22.5" width="11" height="11" rx="2" fill="#9AA6B2" stroke="#9AA6B2"/>""" % (BLUE, BLUE, BLUE, BLUE, BLUE))
    put("list_header_bg", 100, 28, '<rect width="100" height="28" fill="#F3F6F9"/>'
        '<rect y="27" width="100" height="1" fill="#DDE3E9"/>')
    for name, path in (("list_header_asc", "M91 17l4-5 4 5z"), ("list_header_desc", "M91 12l4 5 4-5z")):
        put(name, 100, 28, '<rect width="100" height="28" fill="#E6F1F9"/><rect y="27" width="100" height="1"'
            ' fill="%s"/><path d="%s" fill="%s"/>' % (BLUE, path, BLUE))
    put("tree_expand", 16, 16, '<path d="M4 6l4 4 4-4" stroke="%s" stroke-width="1.8" fill="none" '
        'stroke-linecap="round"/>' % GREY)
    put("tree_collapse", 16, 16, '<path d="M6 4l4 4-4 4" stroke="%s" stroke-width="1.8" fill="none" '
        'stroke-linecap="round"/>' % GREY)


def message_icons():
    put("MessageBox/error", 48, 48, """<circle cx="24" cy="24" r="21" fill="#D64541"/>
<path d="M16.5 16.5l15 15M31.5 16.5l-15 15" stroke="#FFFFFF" stroke-width="4" stroke-linecap="round"/>""")
    put("MessageBox/confirmation", 48, 48, """<circle cx="24" cy="24" r="21" fill="%s"/>
<path d="M15 24.5l6 6 12-13" stroke="#FFFFFF" stroke-width="4" fill="none" stroke-linecap="round"
 stroke-linejoin="round"/>""" % BLUE)
    put("MessageBox/information", 48, 48, """<circle cx="24" cy="24" r="21" fill="%s"/>
<circle cx="24" cy="14.5" r="2.8" fill="#FFFFFF"/><rect x="21.5" y="20" width="5" height="15" rx="2.5"
 fill="#FFFFFF"/>""" % BLUE)
    put("MessageBox/warning", 48, 48, """<path d="M24 4.5L45 41.5H3z" fill="#F0A202" stroke="#F0A202"
 stroke-width="3" stroke-linejoin="round"/><rect x="21.7" y="16" width="4.6" height="14" rx="2.3" fill="#FFFFFF"/>
<circle cx="24" cy="35.5" r="2.6" fill="#FFFFFF"/>""")
    put("MessageBox/question", 48, 48, """<circle cx="24" cy="24" r="21" fill="%s"/>
<path d="M18 18.5a6 6 0 1 1 8.5 5.5c-1.6.8-2.5 2-2.5 3.8V29" stroke="#FFFFFF" stroke-width="4" fill="none"
 stroke-linecap="round"/><circle cx="24" cy="35" r="2.6" fill="#FFFFFF"/>""" % GREEN)


def menu_images():
    c = 'stroke="%s" stroke-width="1.6" fill="none" stroke-linecap="round" stroke-linejoin="round"' % GREY
    icons = [
        '<circle cx="9" cy="9" r="7" %s/><path d="M7 7a2 2 0 1 1 2.8 1.8c-.5.3-.8.7-.8 1.2v.5" %s/>'
        '<circle cx="9" cy="13" r=".9" fill="%s"/>' % (c, c, GREY),  # help
        '<path d="M3 4h12v8H9l-3 3v-3H3z" %s/>' % c,  # faq
        '<circle cx="9" cy="9" r="6" %s/>' % c,
        '<circle cx="9" cy="9" r="6" %s/>' % c,
        '<circle cx="9" cy="9" r="7" %s/><path d="M9 8v5" %s/><circle cx="9" cy="5.3" r=".9" fill="%s"/>'
        % (c, c, GREY),  # about
        '<path d="M3 10V9a6 6 0 0 1 12 0v1" %s/><rect x="2.5" y="10" width="3" height="5" rx="1" %s/>'
        '<rect x="12.5" y="10" width="3" height="5" rx="1" %s/>' % (c, c, c),  # support
        '<path d="M10 3H4v12h6M8 9h8M13 6l3 3-3 3" %s/>' % c,  # exit
        '<circle cx="9" cy="9" r="7" %s/><path d="M2 9h14M9 2c2.5 2.5 2.5 11.5 0 14M9 2c-2.5 2.5-2.5 11.5 0 14" %s/>'
        % (c, c),  # language
    ]
    body = "".join('<g transform="translate(%d,0)">%s</g>' % (18 * i, icon) for i, icon in enumerate(icons))
    put("menu_assist", 144, 18, body)
    put("right_arrow", 12, 12, '<path d="M4 2l4 4-4 4" stroke="%s" stroke-width="1.6" fill="none" '
        'stroke-linecap="round"/>' % GREY)
    put("point", 16, 16, '<circle cx="8" cy="8" r="3.5" fill="%s"/>' % BLUE)


def file_icons():
    def page(color, label):
        size = 7 if len(label) <= 3 else 5.5
        return ("""<path d="M4 1h10l5 5v15a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V3a2 2 0 0 1 2-2z" fill="#FFFFFF" stroke="#B8C2CC"/>
<path d="M14 1v5h5" fill="#E3E8ED" stroke="#B8C2CC"/>
<rect x="0" y="11" width="17" height="9" rx="2" fill="%s"/>
<text x="8.5" y="18" font-family="DejaVu Sans, sans-serif" font-size="%s" font-weight="bold" fill="#FFFFFF"
 text-anchor="middle">%s</text>""" % (color, size, label.upper()))
    photo = {"bmp": "#2E86C1", "gif": "#8E44AD", "jpg": "#1479B8", "png": "#16A085", "psd": "#2C3E94",
             "tif": "#5D6D7E", "ico": "#A04000"}
    audio = {"mp3": "#C0392B", "wav": "#D35400", "mid": "#7D3C98", "m4a": "#B03A2E", "ogg": "#AF601A",
             "wma": "#1F618D", "amr": "#6E2C00"}
    video = {"mpeg": "#117864", "mov": "#283747", "avi": "#1E8449", "wmv": "#2471A3", "mp4": "#7B241C",
             "3gp": "#6C3483", "mkv": "#0E6655", "mts": "#4A235A"}
    for table in (photo, audio, video):
        for ext, color in table.items():
            put("FileIcon/" + ext, 22, 24, page(color, ext))
    # Raw images of camera makers: a camera with the maker's initial.
    makers = {"canon": ("C", "#B03A2E"), "nikon": ("N", "#D4AC0D"), "sony": ("S", "#1C2833"),
              "kodak": ("K", "#E67E22"), "fujifilm": ("F", "#1E8449"), "olympus": ("O", "#1F3A93"),
              "pentax": ("P", "#17202A"), "minolta": ("M", "#2874A6"), "panasonic": ("L", "#34495E"),
              "sigma": ("Σ", "#212F3D"), "epson": ("E", "#154360"), "mamiya": ("M", "#4D5656"),
              "leaf": ("L", "#196F3D")}
    for name, (letter, color) in makers.items():
        put("FileIcon/" + name, 24, 24, """<rect x="1" y="6" width="22" height="15" rx="3" fill="%s"/>
<rect x="7" y="3" width="8" height="4" rx="1" fill="%s"/>
<circle cx="12" cy="13.5" r="5" fill="#FFFFFF"/>
<text x="12" y="16.5" font-family="DejaVu Sans, sans-serif" font-size="8" font-weight="bold" fill="%s"
 text-anchor="middle">%s</text>""" % (color, color, color, letter))
    put("FileIcon/photo_default", 24, 24, """<rect x="2" y="4" width="20" height="16" rx="3" fill="%s"/>
<path d="M4 18l5-6 4 4 3-3 4 5z" fill="#FFFFFF" opacity="0.9"/><circle cx="16" cy="9" r="2" fill="#F4D03F"/>""" % BLUE)
    put("FileIcon/audio_default", 24, 24, """<circle cx="12" cy="12" r="10" fill="#C0392B"/>
<path d="M10 16.5V7.5l6-1.5v9" stroke="#FFFFFF" stroke-width="1.8" fill="none"/>
<circle cx="8.8" cy="16.5" r="1.8" fill="#FFFFFF"/><circle cx="14.8" cy="15" r="1.8" fill="#FFFFFF"/>""")
    put("FileIcon/video_default", 24, 24, """<rect x="2" y="5" width="20" height="14" rx="3" fill="%s"/>
<path d="M10 9v6l5-3z" fill="#FFFFFF"/>""" % GREEN)


def illustrations():
    put("feature_photo", 40, 40, """<rect width="40" height="40" rx="10" fill="%s"/>
<rect x="9" y="11" width="22" height="18" rx="3" fill="#FFFFFF"/><path d="M11 27l6-7 4 4 3-3 5 6z" fill="%s"/>
<circle cx="25" cy="16" r="2" fill="#F4B400"/>""" % (LIGHT, BLUE))
    put("feature_media", 40, 40, """<rect width="40" height="40" rx="10" fill="#FDEEE0"/>
<path d="M17 27V14l11-3v13" stroke="%s" stroke-width="2.5" fill="none"/>
<circle cx="14.5" cy="27" r="3" fill="%s"/><circle cx="25.5" cy="24" r="3" fill="%s"/>""" % (ORANGE, ORANGE, ORANGE))
    put("feature_safe", 40, 40, """<rect width="40" height="40" rx="10" fill="#E5F3E6"/>
<path d="M20 9l10 4v7c0 6-4.5 10-10 12-5.5-2-10-6-10-12v-7z" fill="%s"/>
<path d="M15.5 20.5l3.5 3.5 6-7" stroke="#FFFFFF" stroke-width="2.5" fill="none" stroke-linecap="round"
 stroke-linejoin="round"/>""" % GREEN)
    put("start_art", 300, 170, """<defs><linearGradient id="s" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#E8F4FC"/><stop offset="1" stop-color="#CFE7F6"/></linearGradient></defs>
<rect x="0" y="0" width="300" height="170" rx="18" fill="url(#s)"/>
<g transform="translate(36,30) rotate(-8)"><rect width="92" height="72" rx="6" fill="#FFFFFF"/>
<rect x="6" y="6" width="80" height="52" rx="3" fill="#9CC9E6"/><path d="M6 58l26-28 18 18 12-10 24 20z" fill="%s"/>
<circle cx="66" cy="20" r="7" fill="#F4B400"/></g>
<g transform="translate(118,46) rotate(6)"><rect width="92" height="72" rx="6" fill="#FFFFFF"/>
<rect x="6" y="6" width="80" height="52" rx="3" fill="#F9D9B8"/><path d="M6 58l30-24 20 14 30-20v30z" fill="%s"/></g>
<g transform="translate(196,28)"><path d="M8 0h44l16 16v76a6 6 0 0 1-6 6H8a6 6 0 0 1-6-6V6a6 6 0 0 1 6-6z"
 fill="%s"/><rect x="12" y="0" width="8" height="14" fill="#F4D03F"/><rect x="24" y="0" width="8" height="14"
 fill="#F4D03F"/><rect x="36" y="0" width="8" height="14" fill="#F4D03F"/>
<circle cx="35" cy="58" r="16" fill="#FFFFFF"/><path d="M27 58l6 6 11-12" stroke="%s" stroke-width="4"
 fill="none" stroke-linecap="round" stroke-linejoin="round"/></g>""" % (BLUE, ORANGE, DARK, GREEN))
    put("like_heart", 64, 64, """<circle cx="32" cy="32" r="30" fill="#FDECEC"/>
<path d="M32 48s-15-9-15-19a8 8 0 0 1 15-4 8 8 0 0 1 15 4c0 10-15 19-15 19z" fill="#E74C3C"/>""")


if __name__ == "__main__":
    caption_glyphs()
    app_icon()
    banners()
    logos()
    drives()
    list_images()
    message_icons()
    menu_images()
    file_icons()
    illustrations()
    print("skin images written to", os.path.normpath(ROOT))
