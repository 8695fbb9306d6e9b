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
        <source>Video Conference</source>
        <translation>Video Conference</translation>
    </message>
    <message>
        <source>Live Meeting</source>
        <translation>Live Meeting</translation>
    </message>
    <message>
        <source>SD</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>Need necessary information</source>
        <translation>Need necessary information</translation>
    </message>
    <message>
        <source>Check the network connection</source>
        <translation>Check the network connection</translation>
    </message>
    <message>
        <source>Insufficient Balance</source>
        <translation>Insufficient Balance</translation>
    </message>
    <message>
        <source>Too many people in meeting</source>
        <translation>Too many people in meeting</translation>
    </message>
    <message>
        <source>Create Meeting</source>
        <translation>Create Meeting</translation>
    </message>
    <message>
        <source>Meeting Information</source>
        <translation>Meeting Information</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>Delete failed</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Can not link server</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>check</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>Sure to delete?</source>
        <translation>Delete this entry?</translation>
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
    <message>
        <source>本地视频</source>
        <translation>Local Video</translation>
    </message>
    <message>
        <source>Can not link server</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>DSV</source>
        <translation>Voice Activation (DSV)</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>There is no camera to send video from</source>
        <translation>There is no camera to send video from</translation>
    </message>
    <message>
        <source>No camera</source>
        <translation>No camera</translation>
    </message>
</context>
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Connection lost — reconnecting…</source>
        <translation>Connection lost — reconnecting…</translation>
    </message>
    <message>
        <source>Next try at %1</source>
        <translation>Next try at %1</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>Connection lost — reconnecting…</source>
        <translation>Connection lost — reconnecting…</translation>
    </message>
    <message>
        <source>Next try at %1</source>
        <translation>Next try at %1</translation>
    </message>
    <message>
        <source>(%1 chat lines not shown)</source>
        <translation>(%1 chat lines not shown)</translation>
    </message>
    <message>
        <source>The whiteboard keeps no more of %1&apos;s drawings: the board holds all it can of them.</source>
        <translation>The whiteboard keeps no more of %1&apos;s drawings: the board holds all it can of them.</translation>
    </message>
</context>
</TS>
