<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Get PIN</source>
        <translation>获取验证码</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>提交</translation>
    </message>
    <message>
        <source>Wrong Name</source>
        <translation>用户名格式错误</translation>
    </message>
    <message>
        <source>User already Online</source>
        <translation>用户已存在</translation>
    </message>
    <message>
        <source>User name or password can not be empty</source>
        <translation>用户名或密码不能为空</translation>
    </message>
    <message>
        <source>Failed to send verification code</source>
        <translation>验证码发送失败</translation>
    </message>
    <message>
        <source>Registration Success</source>
        <translation>注册成功</translation>
    </message>
    <message>
        <source>Username has already been registered</source>
        <translation>用户名已被注册</translation>
    </message>
    <message>
        <source>Registration Failed</source>
        <translation>注册失败</translation>
    </message>
    <message>
        <source>Passwords do not match</source>
        <translation>两次密码不一致</translation>
    </message>
    <message>
        <source>Incorrect PIN</source>
        <translation>验证码错误</translation>
    </message>
    <message>
        <source>Unknow User</source>
        <translation>未知用户</translation>
    </message>
    <message>
        <source>Successfully Modified</source>
        <translation>修改成功</translation>
    </message>
    <message>
        <source>Modification Fails</source>
        <translation>修改失败</translation>
    </message>
    <message>
        <source>Recharge account or password can not be empty</source>
        <translation>充值卡号或密码不能为空</translation>
    </message>
    <message>
        <source>Successful Recharge</source>
        <translation>充值成功</translation>
    </message>
    <message>
        <source>Prepaid card does not exist</source>
        <translation>充值卡不存在</translation>
    </message>
    <message>
        <source>Prepaid card expired</source>
        <translation>充值卡已过期</translation>
    </message>
    <message>
        <source>Recharge card password error</source>
        <translation>充值卡密码错误</translation>
    </message>
    <message>
        <source>Recharge fails, check the network connection</source>
        <translation>充值失败，请检查网络连接</translation>
    </message>
    <message>
        <source>Mobile or E-mail</source>
        <translation>手机号或邮箱</translation>
    </message>
    <message>
        <source>Confirm Password</source>
        <translation>确认密码</translation>
    </message>
    <message>
        <source>New Password</source>
        <translation>新密码</translation>
    </message>
    <message>
        <source>Card Number</source>
        <translation>卡号</translation>
    </message>
    <message>
        <source>Card Password</source>
        <translation>卡密码</translation>
    </message>
    <message>
        <source>Forget Password</source>
        <translation>忘记密码</translation>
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
</context>
</TS>
