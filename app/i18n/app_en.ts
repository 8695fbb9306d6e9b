<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>达到最大room数限制</source>
        <translation>Room limit reached</translation>
    </message>
    <message>
        <source>语音发言</source>
        <translation>Voice</translation>
    </message>
    <message>
        <source>视频广播</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>白板</source>
        <translation>Whiteboard</translation>
    </message>
</context>
</TS>
