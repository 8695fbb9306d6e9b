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
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Incorrect username or password</source>
        <translation>用户名或密码错误</translation>
    </message>
    <message>
        <source>The user has logged</source>
        <translation>该用户已登录</translation>
    </message>
    <message>
        <source>Wrong Version</source>
        <translation>版本错误</translation>
    </message>
    <message>
        <source>Username already exist for dynamic join server</source>
        <translation>用户名已存在</translation>
    </message>
    <message>
        <source>Hardware number Error</source>
        <translation>硬件号错误</translation>
    </message>
    <message>
        <source>The number of users has reached the upper limit of the server</source>
        <translation>用户数已达到服务器上限</translation>
    </message>
    <message>
        <source>Can not login current time</source>
        <translation>当前时间不能登录</translation>
    </message>
    <message>
        <source>Subserver Error</source>
        <translation>子服务器错误</translation>
    </message>
    <message>
        <source>Wrong Password</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>Had been kick out</source>
        <translation>已被踢出</translation>
    </message>
    <message>
        <source>Meetingroom can not be used</source>
        <translation>会议室不可用</translation>
    </message>
    <message>
        <source>Low Version</source>
        <translation>版本过低</translation>
    </message>
    <message>
        <source>Read DB error</source>
        <translation>读数据库错误</translation>
    </message>
    <message>
        <source>Meetingroom Error</source>
        <translation>会议室错误</translation>
    </message>
    <message>
        <source>User already Online</source>
        <translation>用户已在线</translation>
    </message>
    <message>
        <source>Write DB error</source>
        <translation>写数据库错误</translation>
    </message>
    <message>
        <source>You can not use this APP</source>
        <translation>您不能使用本应用</translation>
    </message>
    <message>
        <source>Not enough Balance</source>
        <translation>余额不足</translation>
    </message>
    <message>
        <source>Illegal Code</source>
        <translation>非法代码</translation>
    </message>
    <message>
        <source>Max Users</source>
        <translation>已达最大用户数</translation>
    </message>
    <message>
        <source>Max Rooms</source>
        <translation>已达最大会议室数</translation>
    </message>
    <message>
        <source>ring</source>
        <translation>呼叫中</translation>
    </message>
    <message>
        <source>reject</source>
        <translation>拒绝</translation>
    </message>
    <message>
        <source>maybe two side all set be</source>
        <translation>双方可能都已设置</translation>
    </message>
    <message>
        <source>Can not link server</source>
        <translation>无法连接服务器</translation>
    </message>
    <message>
        <source>Unknow Error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Demo Hall</source>
        <translation>演示大厅</translation>
    </message>
    <message>
        <source>HD Meeting Room</source>
        <translation>高清会议室</translation>
    </message>
    <message>
        <source>All Users</source>
        <translation>所有人</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Main Mode</source>
        <translation>主控模式</translation>
    </message>
    <message>
        <source>Free Mode</source>
        <translation>自由模式</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>撤销</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Audio and Video Options</source>
        <translation>音视频设置</translation>
    </message>
    <message>
        <source>Fluent</source>
        <translation>流畅</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>标准</translation>
    </message>
    <message>
        <source>High Definition</source>
        <translation>高清</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>普通</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>良好</translation>
    </message>
    <message>
        <source>Best</source>
        <translation>最佳</translation>
    </message>
    <message>
        <source>Noise Suppression</source>
        <translation>噪声抑制</translation>
    </message>
    <message>
        <source>Echo Cancellation</source>
        <translation>回声消除</translation>
    </message>
    <message>
        <source>Automatic Gain Control</source>
        <translation>自动增益</translation>
    </message>
    <message>
        <source>Video Quality</source>
        <translation>视频质量</translation>
    </message>
    <message>
        <source>Picture Size</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation>带宽</translation>
    </message>
    <message>
        <source>Frame Rate</source>
        <translation>帧率</translation>
    </message>
    <message>
        <source>Voice Quality</source>
        <translation>语音质量</translation>
    </message>
</context>
</TS>
