#!/usr/bin/env python3
"""Writes the skin's layouts (skin/xml/*.ui) from the descriptions below.

The layouts are Qt Designer files; they can be opened in Designer, but this script is where they are
kept, so that the control names, sizes and texts stay in one readable place. Run it after a change
and commit the output:  tools/make_skin.py
"""
import os
from xml.sax.saxutils import escape

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skin", "xml")
CUSTOM = {"DiskList", "List", "ListHeaderItem", "FileTree", "TreeNode", "ButtonEx"}
_counter = [0]


def uid(prefix):
    _counter[0] += 1
    return "%s_%d" % (prefix, _counter[0])


def value_xml(v):
    if isinstance(v, bool):
        return "<bool>%s</bool>" % ("true" if v else "false")
    if isinstance(v, int):
        return "<number>%d</number>" % v
    if isinstance(v, tuple):
        kind = v[0]
        if kind == "size":
            return "<size><width>%d</width><height>%d</height></size>" % v[1:]
        if kind == "rect":
            return "<rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height></rect>" % v[1:]
        if kind == "set":
            return "<set>%s</set>" % v[1]
        if kind == "enum":
            return "<enum>%s</enum>" % v[1]
    return "<string>%s</string>" % escape(str(v))


class W:
    """A widget: class, name, properties (std), dynamic properties, layout and children."""

    def __init__(self, cls, name=None, layout=None, children=(), margins=(0, 0, 0, 0), spacing=0,
                 size=None, minsize=None, maxsize=None, geometry=None, dyn=None, stretch=None, **props):
        self.cls, self.name = cls, name or uid(cls.lower().lstrip("q"))
        self.layout, self.children = layout, list(children)
        self.margins, self.spacing = margins, spacing
        self.props, self.dyn = dict(props), dict(dyn or {})
        self.stretch = stretch
        if size:
            self.props["minimumSize"] = ("size",) + tuple(size)
            self.props["maximumSize"] = ("size",) + tuple(size)
        if minsize:
            self.props["minimumSize"] = ("size",) + tuple(minsize)
        if maxsize:
            self.props["maximumSize"] = ("size",) + tuple(maxsize)
        if geometry:
            self.props["geometry"] = ("rect",) + tuple(geometry)

    def xml(self, indent=1):
        pad = " " * indent
        out = ['%s<widget class="%s" name="%s">' % (pad, self.cls, self.name)]
        for k, v in self.props.items():
            out.append('%s <property name="%s">%s</property>' % (pad, k, value_xml(v)))
        for k, v in self.dyn.items():
            out.append('%s <property name="%s" stdset="0">%s</property>' % (pad, k, value_xml(v)))
        if self.layout in ("V", "H"):
            cls = "QVBoxLayout" if self.layout == "V" else "QHBoxLayout"
            out.append('%s <layout class="%s" name="%s">' % (pad, cls, uid("layout")))
            out.append('%s  <property name="spacing"><number>%d</number></property>' % (pad, self.spacing))
            for side, m in zip(("left", "top", "right", "bottom"), self.margins):
                out.append('%s  <property name="%sMargin"><number>%d</number></property>' % (pad, side, m))
            for c in self.children:
                if isinstance(c, Stretch):
                    out.append(c.xml(indent + 2, self.layout))
                else:
                    out.append("%s  <item>" % pad)
                    out.append(c.xml(indent + 3))
                    out.append("%s  </item>" % pad)
            out.append("%s </layout>" % pad)
        else:
            for c in self.children:
                out.append(c.xml(indent + 1))
        out.append("%s</widget>" % pad)
        return "\n".join(out)


class Stretch:
    def __init__(self, size=0):
        self.size = size

    def xml(self, indent, orientation):
        pad = " " * indent
        o = "Qt::Vertical" if orientation == "V" else "Qt::Horizontal"
        policy = "Fixed" if self.size else "Expanding"
        w, h = (0, self.size) if orientation == "V" else (self.size, 0)
        return ('%s<item><spacer name="%s"><property name="orientation"><enum>%s</enum></property>'
                '<property name="sizeType"><enum>QSizePolicy::%s</enum></property>'
                '<property name="sizeHint" stdset="0"><size><width>%d</width><height>%d</height></size>'
                '</property></spacer></item>') % (pad, uid("spacer"), o, policy, w, h)


def used_custom(w, found):
    if w.cls in CUSTOM:
        found.add(w.cls)
    for c in w.children:
        if isinstance(c, W):
            used_custom(c, found)
    return found


def write(name, root):
    custom = sorted(used_custom(root, set()))
    parts = ['<?xml version="1.0" encoding="UTF-8"?>', '<ui version="4.0">', " <class>%s</class>" % name,
             root.xml(1)]
    if custom:
        parts.append(" <customwidgets>")
        for c in custom:
            parts.append("  <customwidget><class>%s</class><extends>QWidget</extends><header>toolkit/controls.h</header>"
                         "<container>1</container></customwidget>" % c)
        parts.append(" </customwidgets>")
    parts.append("</ui>\n")
    with open(os.path.join(ROOT, name + ".ui"), "w") as f:
        f.write("\n".join(parts))


def Label(name, text="", cls_="", **kw):
    dyn = kw.pop("dyn", {})
    if cls_:
        dyn["class"] = cls_
    return W("QLabel", name, text=text, dyn=dyn, **kw)


def Button(name, text="", cls_="", **kw):
    dyn = kw.pop("dyn", {})
    if cls_:
        dyn["class"] = cls_
    return W(kw.pop("widget", "QPushButton"), name, text=text, dyn=dyn, **kw)


def CaptionButtons(names=("minbtn", "maxbtn", "restorebtn", "closebtn")):
    tips = {"minbtn": "Minimize", "maxbtn": "Maximize", "restorebtn": "Restore", "closebtn": "Close"}
    out = []
    for n in names:
        extra = {"visible": False} if n == "restorebtn" else {}
        out.append(Button(n, "", "captionbtn", size=(34, 28), toolTip=tips[n],
                          dyn={"iconimage": "file='%s.png'" % n}, **extra))
    return out


# --------------------------------------------------------------------------- main window

PHOTO = [
    ("bmp", "Windows Bitmap (.bmp)", "bmp"), ("gif", "GIF Images (.gif)", "gif"),
    ("jpg", "JPG/JPEG (.jpg .jpeg)", "jpg"), ("png", "PNG Images (.png)", "png"),
    ("psd", "Layered Images (.psd)", "psd"), ("tif", "TIFF Graphics Files (.tif .tiff)", "tif"),
    ("pcx", "Paintbrush Files (.pcx .scr)", None), ("ico", "Windows Icons (.ico)", "ico"),
    ("nef", "Nikon (.nef)", "nikon"), ("nrw", "Nikon Coolpix (.nrw)", "nikon"),
    ("crw", "Canon Raw (.crw)", "canon"), ("cr2", "Canon (.cr2)", "canon"),
    ("sr2", "Sony (.sr2)", "sony"), ("arw", "Sony Alpha (.arw)", "sony"), ("srf", "Sony Raw (.srf)", "sony"),
    ("djvu", "DjVu Documents (.djvu)", None), ("pgm", "Portable Graymap (.pgm)", None),
    ("k25", "Kodak DC25 (.k25)", "kodak"), ("kdc", "Kodak (.kdc)", "kodak"), ("dcr", "Kodak Raw (.dcr)", "kodak"),
    ("raf", "Fujifilm (.raf)", "fujifilm"), ("iff", "Amiga Images (.iff)", None),
    ("pbm", "Portable Bitmap (.pbm)", None), ("mef", "Mamiya (.mef)", "mamiya"),
    ("jp2", "JPEG 2000 (.jp2)", None), ("mos", "Leaf (.mos)", "leaf"), ("x3f", "Sigma (.x3f)", "sigma"),
    ("orf", "Olympus (.orf)", "olympus"), ("erf", "Epson (.erf)", "epson"),
    ("indd", "Page Layouts (.indd)", None), ("pef", "Pentax (.pef)", "pentax"),
    ("psp", "Paint Shop Images (.psp)", None), ("mrw", "Minolta (.mrw)", "minolta"),
    ("dng", "Digital Negative (.dng)", None), ("raw", "Panasonic/Leica Raw (.raw)", "panasonic"),
    ("pct", "PICT Images (.pct)", None), ("tga", "Targa Images (.tga)", None),
    ("thm", "Camera Thumbnails (.thm)", None),
    ("heic", "HEIC/HEIF Photos (.heic .heif)", None), ("avif", "AVIF Images (.avif)", None),
    ("cr3", "Canon Raw 3 (.cr3)", "canon"), ("webp", "WebP Images (.webp)", None),
]
AUDIO = [
    ("mp3", "MP3 Files (.mp3)", "mp3"), ("wav", "Wave Audio (.wav)", "wav"), ("aiff", "AIFF Audio (.aiff)", None),
    ("rps", "RPS Audio (.rps)", None), ("mid", "MIDI Files (.mid .midi)", "mid"),
    ("m4a", "M4A M4P Files (.m4a .m4p)", "m4a"), ("au", "Sun Audio (.au)", None), ("ogg", "Ogg Vorbis (.ogg)", "ogg"),
    ("wma", "Windows Media Audio (.wma)", "wma"), ("rm", "Real Media (.rm)", None), ("ra", "Real Audio (.ra)", None),
    ("acd", "ACID Projects (.acd)", None), ("amr", "AMR Voice (.amr)", "amr"), ("at3", "ATRAC3 Audio (.at3)", None),
    ("caf", "Core Audio Files (.caf)", None), ("dss", "Dictation Files (.dss)", None),
    ("m4r", "Ringtones (.m4r)", None), ("nra", "NRA Audio (.nra)", None), ("snd", "Sound Files (.snd)", None),
]
VIDEO = [
    ("rmvb", "RMVB Video (.rmvb)", None), ("rm", "RM Video Files (.rm)", None), ("mpeg|mpg", "MPEG Video (.mpeg .mpg)", "mpeg"),
    ("mov", "QuickTime Movies (.mov)", "mov"), ("avi", "AVI Video (.avi)", "avi"),
    ("wmv", "Windows Media Video (.wmv)", "wmv"), ("asf", "ASF Video (.asf)", None), ("mp4", "MP4 Video (.mp4)", "mp4"),
    ("m4v", "M4V Video (.m4v)", None), ("3gp", "3GP Mobile Video (.3gp)", "3gp"), ("dv", "Digital Video (.dv)", None),
    ("3g2", "3G2 Mobile Video (.3g2)", None), ("m4b", "M4B Audio Books (.m4b)", None),
    ("mkv", "Matroska Video (.mkv)", "mkv"), ("mts", "AVCHD Video (.mts)", "mts"), ("divx", "DivX Video (.divx)", None),
    ("ogm", "OGM Video (.ogm)", None), ("moi", "Camcorder Index (.moi)", None), ("vob", "DVD Video (.vob)", None),
    ("ajp", "AJP Video (.ajp)", None), ("f4v", "F4V Video (.f4v)", None), ("mqv", "MQV Video (.mqv)", None),
    ("svi", "SVI Video (.svi)", None), ("vid", "VID Video (.vid)", None), ("tod", "TOD Camcorder Files (.tod)", None),
    ("hdmov", "HD Movies (.hdmov)", None), ("mod", "MOD Camcorder Files (.mod)", None),
    ("mxf", "MXF Video (.mxf)", None), ("lrv", "Low Resolution Video (.lrv)", None),
]


def title_row():
    return W("QWidget", "TitleRow", "H", margins=(16, 0, 6, 0), spacing=6, size=None, minsize=(0, 40),
             maxsize=(16777215, 40), children=[
                 W("QLabel", "AppLogo", size=(24, 24), dyn={"bkimage": "file='app_icon.png' dest='0,0,24,24'"}),
                 Label("LblProductName", "Tallowmere Photo Recovery", "producttitle"),
                 Stretch(),
                 Button("BtnAssist", "", "captionbtn", size=(34, 28), toolTip="Menu",
                        dyn={"iconimage": "file='assist.png'"}),
             ] + CaptionButtons())


def tool_bar1():
    sub1 = W("QWidget", "SubBar1", "H", margins=(20, 0, 20, 0), children=[
        Label("MainTitle", "Get back deleted photos, videos and music from cards and USB sticks", "tagline"),
        Stretch()])
    tabs = []
    for name, text, enabled in (("TabScan", "Choose Media", True), ("TabRecover", "Recover Files", False)):
        tabs.append(Button(name, text, "steptab", size=(130, 50), checkable=True, autoExclusive=True,
                           enabled=enabled, dyn={"group": "TabStep"}))
    sub2 = W("QWidget", "SubBar2", "H", margins=(20, 0, 20, 0), spacing=4, children=tabs + [Stretch()])
    return W("QWidget", "ToolBar1", "H", size=None, minsize=(0, 50), maxsize=(16777215, 50),
             children=[sub1, sub2])


def tool_bar2():
    return W("QWidget", "ToolBar2", "H", margins=(0, 0, 20, 0), spacing=4, minsize=(0, 70), maxsize=(16777215, 70),
             dyn={"bkimage": "file='banner_bg.png' corner='0,0,0,70'"}, children=[
                 W("QWidget", "ToolBar2Logo", size=(80, 70),
                   dyn={"bkimage": "file='scan_files.png' dest='15,5,65,55'"}),
                 W("QWidget", "BannerTexts", "V", margins=(0, 10, 0, 10), spacing=2, children=[
                     Label("Txt1", "", "bannerhead"), Label("Txt2", "", "bannertext")]),
                 Stretch(),
                 Label("SelectedFileInfo", "", "selectioninfo",
                       alignment=("set", "Qt::AlignRight|Qt::AlignVCenter")),
             ])


def tool_bar3():
    return W("QWidget", "ToolBar3", "H", margins=(20, 10, 20, 10), spacing=10, minsize=(0, 58),
             maxsize=(16777215, 58), children=[
                 Button("BtnPrev", "Back", "secondary", size=(110, 38)),
                 Stretch(),
                 Button("BtnNext", "Next", "secondary", size=(110, 38), visible=False),
                 W("QWidget", "ToolBtn", "H", spacing=10, children=[
                     Button("BtnRecover", "Recover", "primary", size=(170, 38), enabled=False,
                            dyn={"iconimage": "file='btn_recover_icon.png'"}),
                     Button("BtnScan", "Scan", "primary", size=(140, 38),
                            dyn={"iconimage": "file='btn_scan_icon.png'"}),
                     Button("BtnCreateImage", "Create Image", "primary", size=(150, 38), visible=False,
                            dyn={"iconimage": "file='image_file.png'"}),
                 ]),
             ])


def main_window():
    pages = []
    for i, inc in enumerate(("ControlPanel", "ScanDisk", "FileType", "RecoverFile")):
        pages.append(W("QWidget", "Page%d" % i, "V", dyn={"include": inc}))
    root = W("QWidget", "MainWnd", "V", minsize=(1000, 650), geometry=(0, 0, 1000, 650),
             dyn={"caption": 90, "sizebox": 4, "roundcorner": 4, "shadow": 4, "resizable": True,
                  "title": "Merrowdale"},
             children=[
                 W("QWidget", "HeaderBand", "V", children=[title_row(), tool_bar1()]),
                 tool_bar2(),
                 W("QStackedWidget", "TabPage", children=pages),
                 tool_bar3(),
             ])
    write("MainWnd", root)


def control_panel():
    features = []
    for n, (icon, head, text) in enumerate( (("feature_photo.png", "Photos and camera raw", "JPG, PNG and the raw images of every "
                              "major camera maker"),
                             ("feature_media.png", "Music and video", "MP3, WAV, MP4, MOV, AVI and dozens more"),
                             ("feature_safe.png", "Read-only and safe", "Your card is only read, never written to")),
                                               1):
        features.append(W("QWidget", "Feature%d" % n, "H", spacing=12, children=[
            W("QLabel", "FeatureIcon%d" % n, size=(40, 40), dyn={"bkimage": "file='%s' dest='0,0,40,40'" % icon}),
            W("QWidget", "FeatureTexts%d" % n, "V", spacing=2, children=[
                Label("FeatureHead%d" % n, head, "featurehead"), Label("FeatureText%d" % n, text, "featuretext", wordWrap=True)]),
        ]))
    root = W("QWidget", "ControlPanel", "H", margins=(60, 40, 60, 40), spacing=40, children=[
        W("QWidget", "StartColumn", "V", spacing=14, children=[
            Stretch(),
            Label("StartHeadline", "Lost your photos?", "headline"),
            Label("StartText", "Tallowmere searches memory cards, USB sticks and disk images for deleted and "
                  "lost files, and copies the ones you choose to a safe folder.", "lead", wordWrap=True,
                  maxsize=(460, 16777215)),
            Stretch(10),
            W("QWidget", uid("StartRow"), "H", children=[
                Button("BtnStart", "Start Recovery", "hero", size=(230, 54),
                       dyn={"iconimage": "file='btn_start_icon.png'"}),
                Stretch()]),
            Stretch(6),
            # The two ways in: recover files, or copy a card into an image file first.
            W("QWidget", "ModeRow", "H", spacing=10, children=[
                Button("BtnRecoverMode", "Recover Files", "secondary", widget="ButtonEx", size=(160, 36)),
                Button("BtnCreateImageMode", "Create Disk Image", "secondary", widget="ButtonEx", size=(180, 36),
                       dyn={"iconimage": "file='image_file.png'"}),
                Stretch()]),
            Label("TxtMainInfo", "", "hint", wordWrap=True, minsize=(0, 36), maxsize=(460, 36)),
            Stretch(4),
            Label("StartHint", "Tip: do not save anything new on the card until your files are back.", "hint",
                  wordWrap=True, maxsize=(460, 16777215)),
            Stretch(),
        ]),
        W("QWidget", "FeatureColumn", "V", spacing=22, minsize=(330, 0), maxsize=(360, 16777215),
          children=[Stretch(), W("QLabel", "StartArt", size=(300, 170),
                                  dyn={"bkimage": "file='start_art.png' dest='0,0,300,170'"})]
          + features + [Stretch()]),
    ])
    write("ControlPanel", root)


def scan_disk():
    header = [W("ListHeaderItem", "HeaderMediaName", dyn={"text": "Media Name", "colwidth": 330})]
    header.append(W("ListHeaderItem", "HeaderType", dyn={"text": "Type", "colwidth": 110}))
    header.append(W("ListHeaderItem", "HeaderSize", dyn={"text": "Size"}))
    labels = [Label("LabelDiskInfo", "Disk Information", "infohead")]
    for i in range(1, 11):
        labels.append(Label("Label%d" % i, "", "info", wordWrap=False))
    root = W("QWidget", "ScanDisk", "H", margins=(20, 16, 20, 12), spacing=16, children=[
        W("QWidget", "PartitionListBar", "V", dyn={"class": "panel"}, children=[
            W("DiskList", "DiskList", dyn={"rowheight": 30, "header": "DiskListHeader"}, children=header),
            W("QWidget", "DiskListTools", "H", margins=(8, 6, 8, 6), children=[
                Button("BtnLoadImage", "Open Image File...", "link", size=(180, 28),
                       dyn={"iconimage": "file='image_file.png'"}),
                Stretch()]),
        ]),
        W("QWidget", "DiskInfoBar", "V", margins=(16, 14, 16, 14), spacing=6, minsize=(270, 0),
          maxsize=(290, 16777215), dyn={"class": "panel"}, children=labels + [Stretch()]),
    ])
    write("ScanDisk", root)


def file_type_group(group, label, labeltext, opt, opttext, rows, kind):
    children = [W("QWidget", group + "Row0", "H", margins=(0, 0, 0, 4), spacing=12, children=[
        Label(label, labeltext, "grouptitle"),
        Button(opt, opttext, "groupcheck", widget="QCheckBox", checked=True),
        Stretch()])]
    for r in range(0, len(rows), 4):
        items = []
        for ext, text, icon in rows[r:r + 4]:
            icon_file = "FileIcon/%s.png" % (icon or ("%s_default" % kind))
            # An option may name several extensions ("mpeg|mpg"); its control is named by the first.
            items.append(Button("Opt%s_%s" % (kind.capitalize(), ext.split("|")[0]), text, "OptFileType",
                                widget="QCheckBox",
                                checked=True, minsize=(214, 24), maxsize=(214, 24),
                                dyn={"userdata": ext, "bkimage": "file='%s' dest='20,3,38,21'" % icon_file}))
        items.append(Stretch())
        children.append(W("QWidget", "%sRow%d" % (group, r // 4 + 1), "H", spacing=8, children=items))
    return W("QWidget", group, "V", margins=(16, 12, 16, 12), spacing=6, dyn={"class": "panel"}, children=children)


def file_type():
    inner = W("QWidget", "FileTypeList", "V", margins=(20, 16, 20, 16), spacing=14, children=[
        file_type_group("FileTypePhoto", "LblPhotoType", "Photo File Type", "OptPhotoFile", "All photos", PHOTO,
                        "photo"),
        file_type_group("FileTypeAudio", "LblAudioType", "Audio File Type", "OptAudioFile", "All audio", AUDIO,
                        "audio"),
        file_type_group("FileTypeVideo", "LblVideoType", "Video File Type", "OptVideoFile", "All videos", VIDEO,
                        "video"),
        Stretch()])
    root = W("QScrollArea", "FileType", widgetResizable=True, frameShape=("enum", "QFrame::NoFrame"),
             children=[inner])
    # QScrollArea holds its content as the "widget" child.
    root.xml_children_as_widget = True
    write("FileType", root)


def recover_file():
    header = [W("ListHeaderItem", "HeaderCheck", dyn={"colwidth": 28}, children=[
        Button("ChkAllListSel", "", "listcheck", widget="QCheckBox", geometry=(5, 6, 18, 18))])]
    for name, text, width in (("FileName", "Name", 150), ("Size", "Size", 76), ("ModifiedTime", "Modified", 124),
                              ("CreatedTime", "Created", 124), ("Path", "Path", 56), ("Type", "Type", 0)):
        dyn = {"text": text}
        if width:
            dyn["colwidth"] = width
        header.append(W("ListHeaderItem", name, dyn=dyn))
    nodes = [W("TreeNode", n, dyn={"text": t, "class": "treenode"}, visible=False)
             for n, t in (("NodePhoto", "Photo"), ("NodeAudio", "Audio"), ("NodeVideo", "Video"))]
    root = W("QWidget", "RecoverFile", "H", margins=(12, 12, 12, 10), spacing=10, children=[
        W("QWidget", "TypeBar", "V", minsize=(220, 0), maxsize=(220, 16777215), dyn={"class": "panel"},
          children=[W("FileTree", "TypeTree", children=nodes)]),
        W("QWidget", "FileListBar", "V", dyn={"class": "panel"}, children=[
            W("List", "FileList", dyn={"rowheight": 26, "header": "FileListHeader"}, children=header)]),
        W("QWidget", "PreviewBar", "V", margins=(8, 8, 8, 8), spacing=6, minsize=(236, 0), maxsize=(236, 16777215),
          dyn={"class": "panel"}, children=[
              Label("PreviewTitle", "Preview", "panelhead"),
              W("QTextEdit", "PreviewEdit", readOnly=True, frameShape=("enum", "QFrame::NoFrame"))]),
    ])
    write("RecoverFile", root)


# --------------------------------------------------------------------------- pop-ups

def caption(title, closebtn=True, height=36):
    items = [Label("title", title, "poptitle"), Stretch()]
    if closebtn:
        items.append(Button("closebtn", "", "captionbtn", size=(30, 26), toolTip="Close",
                            dyn={"iconimage": "file='closebtn.png'"}))
    return W("QWidget", "CaptionBar", "H", margins=(14, 0, 5, 0), minsize=(0, height), maxsize=(16777215, height),
             children=items)


def popup(name, width, height, body, title="Message Box", resizable=False, closebtn=True):
    dyn = {"caption": 36, "sizebox": 4, "roundcorner": 5, "shadow": 4}
    if resizable:
        dyn["resizable"] = True
    return W("QWidget", name, "V", minsize=(width, height), geometry=(0, 0, width, height), dyn=dyn,
             children=[caption(title, closebtn), body])


def message_boxes():
    kinds = (("Error", "error", (("okbtn", "OK"),)),
             ("Confirm", "confirmation", (("okbtn", "OK"), ("cancelbtn", "Cancel"))),
             ("Information", "information", (("okbtn", "OK"),)),
             ("Warning", "warning", (("okbtn", "OK"),)),
             ("Question", "question", (("okbtn", "OK"), ("cancelbtn", "No"))))
    for kind, icon, buttons in kinds:
        btns = [Stretch()]
        for n, t in buttons:
            btns.append(Button(n, t, "primary" if n == "okbtn" else "secondary", size=(90, 32)))
        body = W("QWidget", "Body", "V", margins=(18, 10, 14, 12), spacing=8, dyn={"class": "popbody"}, children=[
            W("QWidget", "MessageRow", "H", spacing=14, children=[
                W("QLabel", "icon", size=(48, 48),
                  dyn={"bkimage": "file='MessageBox/%s.png' dest='0,0,48,48'" % icon}),
                Label("message", "", "message", wordWrap=True,
                      alignment=("set", "Qt::AlignLeft|Qt::AlignVCenter"))]),
            W("QWidget", "ButtonRow", "H", spacing=8, children=btns)])
        write("MessageBox_" + kind, popup("MessageBox_" + kind, 400, 160, body))


def like_it():
    body = W("QWidget", "Body", "V", margins=(24, 12, 20, 14), spacing=8, dyn={"class": "popbody"}, children=[
        W("QWidget", "LikeRow", "H", spacing=18, children=[
            W("QLabel", "likeicon", size=(64, 64), dyn={"bkimage": "file='like_heart.png' dest='0,0,64,64'"}),
            W("QWidget", "LikeTexts", "V", spacing=6, children=[
                Label("message", "Glad Tallowmere brought your files back!", "likehead", wordWrap=True),
                Label("message", "If it helped you, tell a friend who lost their photos too.", "message",
                      wordWrap=True),
                Label("message", "Your good word keeps this tool free of nonsense.", "hint", wordWrap=True)])]),
        Stretch(),
        W("QWidget", "ButtonRow", "H", children=[Stretch(), Button("okbtn", "OK", "primary", size=(90, 32))])])
    write("LikeItWnd", popup("LikeItWnd", 520, 230, body, title="Like It"))


def progress_body(rows, buttons):
    # Buttons sit at the right unless the list brings its own stretch.
    lead = [] if any(isinstance(b, Stretch) for b in buttons) else [Stretch()]
    return W("QWidget", "Body", "V", margins=(20, 12, 20, 14), spacing=7, dyn={"class": "popbody"},
             children=rows + [Stretch(), W("QWidget", "ButtonRow", "H", spacing=8, children=lead + buttons)])


def progress_bar():
    return W("QProgressBar", "progress", value=0, maximum=100, textVisible=False, minsize=(0, 14),
             maxsize=(16777215, 14))


def progress_windows():
    def cancel():
        return Button("cancelbtn", "Cancel", "secondary", size=(96, 32))

    write("ScanProcessWnd", popup("ScanProcessWnd", 450, 250, progress_body([
        Label("stage", "Scanning...", "stage"), progress_bar(),
        W("QWidget", "FigureRow", "H", children=[Label("percent", "", "figure"), Stretch(), Label("time", "", "figure")]),
        Label("sectors", "", "figure"), Label("totalfile", "", "figure")], [cancel()]), title="Scanning"))
    write("SearchProcessWnd", popup("SearchProcessWnd", 450, 220, progress_body([
        Label("stage", "Searching...", "stage"), progress_bar(), Label("percent", "", "figure")], [cancel()]),
        title="Searching"))
    write("PreviewProcessWnd", popup("PreviewProcessWnd", 450, 250, progress_body([
        Label("FileName", "", "filename"), Label("stage", "", "stage"), progress_bar(),
        Label("percent", "", "figure")], [cancel()]), title="Preview"))
    write("CreateImageProcessWnd", popup("CreateImageProcessWnd", 450, 250, progress_body([
        Label("stage", "", "stage", wordWrap=True), progress_bar(),
        W("QWidget", "FigureRow", "H", children=[Label("percent", "", "figure"), Stretch(), Label("time", "", "figure")]),
        Label("sectors", "", "figure")], [cancel()]), title="Image Creation"))
    header = [W("ListHeaderItem", "File", dyn={"text": "File", "colwidth": 330}),
              W("ListHeaderItem", "Status", dyn={"text": "Status"})]
    write("RecoverProcessWnd", popup("RecoverProcessWnd", 500, 250, progress_body([
        Label("current", "", "filename"), progress_bar(),
        W("QWidget", "FigureRow", "H", children=[Label("percent", "", "figure"), Stretch(),
                                                   Label("recovered", "", "figure")]),
        W("List", "DetailList", visible=False, dyn={"rowheight": 24, "header": "DetailListHeader"}, children=header)],
        [Button("DetailBtn", "Details", "link", size=(90, 32)), Stretch(),
         Button("OpenBtn", "Open Folder", "secondary", size=(130, 32)),
         Button("FinishBtn", "Finish", "primary", size=(96, 32), visible=False),
         Button("CancelBtn", "Cancel", "secondary", size=(96, 32))]),
        title="Recovering Files", resizable=True))


def menus():
    def item(name, text, source, arrow=False):
        dyn = {"class": "menuitem", "iconimage": "file='menu_assist.png' source='%s'" % source}
        if arrow:
            dyn["foreimage"] = "file='right_arrow.png' dest='146,9,158,21'"
        return Button(name, text, "menuitem", flat=True, minsize=(170, 30), maxsize=(170, 30), dyn=dyn)

    def separator():
        return W("QWidget", uid("Separator"), "V", margins=(8, 2, 8, 2), children=[
            W("QWidget", uid("SeparatorTop"), size=None, minsize=(0, 1), maxsize=(16777215, 1)),
            W("QWidget", uid("SeparatorLine"), minsize=(0, 1), maxsize=(16777215, 1), dyn={"class": "menuseparator"}),
            W("QWidget", uid("SeparatorBottom"), minsize=(0, 1), maxsize=(16777215, 1))])

    root = W("QWidget", "menu_assist", "V", margins=(4, 6, 4, 6), spacing=0,
             dyn={"popup": True, "roundcorner": 4, "shadow": 4, "class": "menu"},
             children=[item("item_help", "   Help", "0,0,18,18"),
                       item("item_language", "   Language", "126,0,144,18", arrow=True),
                       item("item_faq", "   FAQ", "18,0,36,18"),
                       separator(),
                       item("item_about", "   About", "72,0,90,18"),
                       item("item_support", "   Support", "90,0,108,18"),
                       separator(),
                       item("item_exit", "   Exit", "108,0,126,18"),
                       W("QWidget", "item_language_menu", "V", visible=False)])
    write("menu_assist", root)
    write("menu_language", W("QWidget", "menu_language", "V", margins=(4, 6, 4, 6),
                             dyn={"popup": True, "roundcorner": 4, "shadow": 4, "class": "menu"}))


# QScrollArea keeps its content in a "widget" element of its own.
_orig_xml = W.xml


def _xml(self, indent=1):
    if self.cls != "QScrollArea":
        return _orig_xml(self, indent)
    pad = " " * indent
    out = ['%s<widget class="QScrollArea" name="%s">' % (pad, self.name)]
    for k, v in self.props.items():
        out.append('%s <property name="%s">%s</property>' % (pad, k, value_xml(v)))
    for c in self.children:
        out.append(c.xml(indent + 1))
    out.append("%s</widget>" % pad)
    return "\n".join(out)


W.xml = _xml

if __name__ == "__main__":
    os.makedirs(ROOT, exist_ok=True)
    main_window()
    control_panel()
    scan_disk()
    file_type()
    recover_file()
    message_boxes()
    like_it()
    progress_windows()
    menus()
    print("skin layouts written to", os.path.normpath(ROOT))
