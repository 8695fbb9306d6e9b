<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>Log in Failed</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>达到最大room数限制</source>
        <translation>达到最大room数限制</translation>
    </message>
</context>
</TS>
