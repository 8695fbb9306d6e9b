<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>暂无SDK</source>
        <translation>Not available</translation>
    </message>
    <message>
        <source>永久会议室</source>
        <translation>Permanent room</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>Delete failed</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>达到最大room数限制</source>
        <translation>Room limit reached</translation>
    </message>
</context>
</TS>
