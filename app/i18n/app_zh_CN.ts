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
        <source>Log In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Company User</source>
        <translation>企业用户</translation>
    </message>
    <message>
        <source>Personal User</source>
        <translation>个人用户</translation>
    </message>
    <message>
        <source>Anonymous</source>
        <translation>匿名</translation>
    </message>
    <message>
        <source>Remember</source>
        <translation>记住密码</translation>
    </message>
    <message>
        <source>Auto Login</source>
        <translation>自动登录</translation>
    </message>
    <message>
        <source>Retrieve</source>
        <translation>找回密码</translation>
    </message>
    <message>
        <source>Sign up</source>
        <translation>注册</translation>
    </message>
    <message>
        <source>                   Log In</source>
        <translation>登  录</translation>
    </message>
    <message>
        <source>Companyname</source>
        <translation>企业名称</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Anonymous Name</source>
        <translation>匿名名称</translation>
    </message>
    <message>
        <source>Room Number</source>
        <translation>会议室号</translation>
    </message>
    <message>
        <source>Room Password</source>
        <translation>会议室密码</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>服务器地址</translation>
    </message>
    <message>
        <source>Phone Number/Username companyname</source>
        <translation>手机号/用户名</translation>
    </message>
    <message>
        <source>Log in Failed</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Incorrect Password</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>Unknow User</source>
        <translation>未知用户</translation>
    </message>
    <message>
        <source>Unknow Error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Can not link server</source>
        <translation>无法连接服务器</translation>
    </message>
    <message>
        <source>User name or password can not be empty</source>
        <translation>用户名或密码不能为空</translation>
    </message>
    <message>
        <source>User name or password can not contain ! # @</source>
        <translation>用户名或密码不能包含 ! # @</translation>
    </message>
    <message>
        <source>Meetingroom can not be used</source>
        <translation>会议室不可用</translation>
    </message>
    <message>
        <source>Incorrect username or password</source>
        <translation>用户名或密码错误</translation>
    </message>
    <message>
        <source>Demo Hall</source>
        <translation>标清演示大厅</translation>
    </message>
    <message>
        <source>HD Meeting Room</source>
        <translation>高清演示大厅</translation>
    </message>
    <message>
        <source>Join Other Room</source>
        <translation>加入其他会议室</translation>
    </message>
    <message>
        <source>New Meeting</source>
        <translation>新建会议</translation>
    </message>
    <message>
        <source>Meeting NO.:</source>
        <translation>会议号：</translation>
    </message>
    <message>
        <source>to</source>
        <translation>至</translation>
    </message>
    <message>
        <source>暂无SDK</source>
        <translation>暂无</translation>
    </message>
    <message>
        <source>永久会议室</source>
        <translation>永久会议室</translation>
    </message>
    <message>
        <source>Join Meeting</source>
        <translation>参加会议</translation>
    </message>
    <message>
        <source>Start Meeting</source>
        <translation>开始会议</translation>
    </message>
    <message>
        <source>YUAN</source>
        <translation>元</translation>
    </message>
    <message>
        <source>Conference does not exist</source>
        <translation>会议不存在</translation>
    </message>
    <message>
        <source>Failure to join the meeting</source>
        <translation>加入会议失败</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>余额</translation>
    </message>
    <message>
        <source>Recharge</source>
        <translation>充值</translation>
    </message>
    <message>
        <source>Switch user</source>
        <translation>切换用户</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Join by number</source>
        <translation>按会议号加入</translation>
    </message>
    <message>
        <source>Meeting NO.</source>
        <translation>会议号</translation>
    </message>
    <message>
        <source>Join</source>
        <translation>加入</translation>
    </message>
    <message>
        <source>Subject:</source>
        <translation>主题：</translation>
    </message>
    <message>
        <source>Time:</source>
        <translation>时间：</translation>
    </message>
    <message>
        <source>People:</source>
        <translation>人数：</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>类型：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Host Meeting</source>
        <translation>发起会议</translation>
    </message>
    <message>
        <source>Video Conference</source>
        <translation>视频会议</translation>
    </message>
    <message>
        <source>Live Meeting</source>
        <translation>直播会议</translation>
    </message>
    <message>
        <source>SD</source>
        <translation>标清</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>高清</translation>
    </message>
    <message>
        <source>Need necessary information</source>
        <translation>请填写必要信息</translation>
    </message>
    <message>
        <source>Check the network connection</source>
        <translation>请检查网络连接</translation>
    </message>
    <message>
        <source>Insufficient Balance</source>
        <translation>余额不足</translation>
    </message>
    <message>
        <source>Too many people in meeting</source>
        <translation>会议人数过多</translation>
    </message>
    <message>
        <source>Create Meeting</source>
        <translation>创建会议</translation>
    </message>
    <message>
        <source>Meeting Information</source>
        <translation>会议信息</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Sure to delete?</source>
        <translation>要删除这一项吗？</translation>
    </message>
    <message>
        <source>Delete Failed</source>
        <translation>删除失败</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>删除失败</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Contacts</source>
        <translation>通讯录</translation>
    </message>
    <message>
        <source>Mobile</source>
        <translation>手机</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>Remark</source>
        <translation>备注</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Add Contact</source>
        <translation>添加联系人</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>姓名</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>分组</translation>
    </message>
    <message>
        <source>Contact</source>
        <translation>联系人</translation>
    </message>
    <message>
        <source>Group name</source>
        <translation>分组名称</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Username or Phonenumber can not be empty</source>
        <translation>用户名或手机号不能为空</translation>
    </message>
    <message>
        <source>Wrong Phone number</source>
        <translation>手机号码错误</translation>
    </message>
    <message>
        <source>Groupname can not be empty</source>
        <translation>分组名称不能为空</translation>
    </message>
    <message>
        <source>Add Failed</source>
        <translation>添加失败</translation>
    </message>
    <message>
        <source>Select at least one group</source>
        <translation>请至少选择一个分组</translation>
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
        <source>Failed to send verification code</source>
        <translation>验证码发送失败</translation>
    </message>
    <message>
        <source>Registration Success</source>
        <translation>注册成功</translation>
    </message>
    <message>
        <source>Account created: enter its password to log in</source>
        <translation>账号已创建：输入密码即可登录</translation>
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
        <source>Company accounts cannot create meetings here</source>
        <translation>企业用户不能在此创建会议</translation>
    </message>
    <message>
        <source>Not available when signed in by server address</source>
        <translation>通过服务器地址登录时不可用</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Meeting Name</source>
        <translation>会议名称</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>主题</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Number of people</source>
        <translation>参会人数</translation>
    </message>
    <message>
        <source>Choose the invitees first</source>
        <translation>请先选择参会人</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>创建</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始时间</translation>
    </message>
    <message>
        <source>End</source>
        <translation>结束时间</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>画质</translation>
    </message>
    <message>
        <source>People</source>
        <translation>人数</translation>
    </message>
    <message>
        <source>Fee</source>
        <translation>费用</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>余额</translation>
    </message>
    <message>
        <source>name</source>
        <translation>姓名</translation>
    </message>
    <message>
        <source>check</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>验证码</translation>
    </message>
    <message>
        <source>zvmeeting</source>
        <translation>视频会议</translation>
    </message>
    <message>
        <source>Forgot Password</source>
        <translation>忘记密码</translation>
    </message>
    <message>
        <source>Enter a mobile number or e-mail</source>
        <translation>请输入手机号或邮箱</translation>
    </message>
    <message>
        <source>Left the meeting: %1</source>
        <translation>已离开会议：%1</translation>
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
        <source>Your account signed in elsewhere; the meeting has ended here.</source>
        <translation>您的账号已在别处登录，此处的会议已结束。</translation>
    </message>
    <message>
        <source>The chair removed you from the meeting.</source>
        <translation>主持人已将您移出会议。</translation>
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
    <message>
        <source>Only the chair can change the mode</source>
        <translation>只有主持人可以切换模式</translation>
    </message>
    <message>
        <source>Only the chair or a speaker can speak in this mode</source>
        <translation>此模式下只有主持人或主讲人可以发言</translation>
    </message>
    <message>
        <source>The room sends one combined stream</source>
        <translation>本会议室发送合成画面，不能单独发送视频</translation>
    </message>
    <message>
        <source>Only a speaker can send video in free mode</source>
        <translation>自由模式下只有主讲人可以发送视频</translation>
    </message>
    <message>
        <source>Only the chair or a speaker can send video in this mode</source>
        <translation>此模式下只有主持人或主讲人可以发送视频</translation>
    </message>
    <message>
        <source>There is no camera to send video from</source>
        <translation>没有摄像头，不能发送视频</translation>
    </message>
    <message>
        <source>No camera</source>
        <translation>没有摄像头</translation>
    </message>
    <message>
        <source>Only the chair, a speaker or a member with the whiteboard right can draw</source>
        <translation>只有主持人、主讲人或有白板权限的成员可以在白板上书写</translation>
    </message>
    <message>
        <source>You may draw on the whiteboard now</source>
        <translation>您现在可以在白板上书写了</translation>
    </message>
    <message>
        <source>You may no longer draw on the whiteboard</source>
        <translation>您已不能在白板上书写</translation>
    </message>
    <message>
        <source>After the reconnection you no longer hold the whiteboard right and are no longer speaker</source>
        <translation>重新连接后，您已不再拥有白板权限，也不再是主讲人</translation>
    </message>
    <message>
        <source>After the reconnection you no longer hold the whiteboard right</source>
        <translation>重新连接后，您已不再拥有白板权限</translation>
    </message>
    <message>
        <source>After the reconnection you are no longer speaker</source>
        <translation>重新连接后，您已不再是主讲人</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>绿</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>蓝</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>黄</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>黑</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>红</translation>
    </message>
    <message>
        <source>Audio Status</source>
        <translation>音频状态</translation>
    </message>
    <message>
        <source>View Video</source>
        <translation>观看视频</translation>
    </message>
    <message>
        <source>Broadcast Video</source>
        <translation>广播视频</translation>
    </message>
    <message>
        <source>Whiteboard Permissions</source>
        <translation>白板权限</translation>
    </message>
    <message>
        <source>Chat Permissions</source>
        <translation>聊天权限</translation>
    </message>
    <message>
        <source>Whisper Permissions</source>
        <translation>私聊权限</translation>
    </message>
    <message>
        <source>Kick Out</source>
        <translation>踢出</translation>
    </message>
    <message>
        <source>白板</source>
        <translation>白板</translation>
    </message>
    <message>
        <source>本地视频</source>
        <translation>本地视频</translation>
    </message>
    <message>
        <source>DSV</source>
        <translation>语音激活</translation>
    </message>
    <message>
        <source>语音发言</source>
        <translation>语音发言</translation>
    </message>
    <message>
        <source>视频广播</source>
        <translation>视频广播</translation>
    </message>
    <message>
        <source>Hand raised: click to let this member speak</source>
        <translation>举手：点击让此成员发言</translation>
    </message>
    <message>
        <source>Voice on: click to close this member's voice</source>
        <translation>语音已开：点击关闭此成员的语音</translation>
    </message>
    <message>
        <source>Voice off: click to open this member's voice</source>
        <translation>语音已关：点击打开此成员的语音</translation>
    </message>
    <message>
        <source>Waiting for the floor: you are heard once the other talker pauses or his turn is over. Click to stop your voice.</source>
        <translation>正在等待发言：对方停顿或其发言轮次结束后，您的声音即会送出。点击关闭您的语音。</translation>
    </message>
    <message>
        <source>Watching this member's video: click to stop</source>
        <translation>正在观看此成员的视频：点击停止</translation>
    </message>
    <message>
        <source>Not watching this member's video: click to watch</source>
        <translation>未观看此成员的视频：点击观看</translation>
    </message>
    <message>
        <source>Camera cast to the room: click to stop it</source>
        <translation>摄像头已广播到会议室：点击停止</translation>
    </message>
    <message>
        <source>Camera not cast: click to cast it to the room</source>
        <translation>摄像头未广播：点击广播到会议室</translation>
    </message>
    <message>
        <source>Speaker: click to take the right back</source>
        <translation>主讲人：点击收回发言权</translation>
    </message>
    <message>
        <source>Not the speaker: click to make this member the speaker</source>
        <translation>非主讲人：点击设为主讲人</translation>
    </message>
    <message>
        <source>… [message too long: the rest is not shown]</source>
        <translation>… [消息过长：其余部分未显示]</translation>
    </message>
    <message>
        <source>%1 (guest)</source>
        <translation>%1（访客）</translation>
    </message>
    <message>
        <source>%1 (guest, ID %2)</source>
        <translation>%1（访客，编号 %2）</translation>
    </message>
    <message>
        <source>%1 (ID %2)</source>
        <translation>%1（编号 %2）</translation>
    </message>
    <message>
        <source>%1 (no longer in the meeting)</source>
        <translation>%1（已不在会议中）</translation>
    </message>
    <message>
        <source>Not sent: %1 is no longer in the meeting. Choose the recipient again.</source>
        <translation>未发送：%1 已不在会议中。请重新选择接收人。</translation>
    </message>
    <message>
        <source>Not sent: %1 may now be another member of that name. Choose the recipient again.</source>
        <translation>未发送：%1 现在可能是另一位同名成员。请重新选择接收人。</translation>
    </message>
    <message>
        <source>Choose the recipient again</source>
        <translation>请重新选择接收人</translation>
    </message>
    <message>
        <source>Not done: %1 is no longer in the meeting. Choose the member again.</source>
        <translation>未执行：%1 已不在会议中。请重新选择成员。</translation>
    </message>
    <message>
        <source>Not done: %1 may now be another member of that name. Choose the member again.</source>
        <translation>未执行：%1 现在可能是另一位同名成员。请重新选择成员。</translation>
    </message>
</context>
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Connection lost — reconnecting…</source>
        <translation>连接已断开 — 正在重新连接…</translation>
    </message>
    <message>
        <source>Next try at %1</source>
        <translation>下次尝试：%1</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>Connection lost — reconnecting…</source>
        <translation>连接已断开 — 正在重新连接…</translation>
    </message>
    <message>
        <source>Next try at %1</source>
        <translation>下次尝试：%1</translation>
    </message>
    <message>
        <source>(%1 chat lines not shown)</source>
        <translation>（%1 条聊天信息未显示）</translation>
    </message>
    <message>
        <source>The whiteboard keeps no more of %1&apos;s drawings: the board holds all it can of them.</source>
        <translation>白板不再保留 %1 的图形：白板已存满能为其保留的内容。</translation>
    </message>
    <message>
        <source>Not done: the connection to the meeting is lost. Try again once you are back in the room.</source>
        <translation>未执行：与会议的连接已断开。请在回到会议室后再试。</translation>
    </message>
    <message>
        <source>What you drew before the meeting service came back can no longer be taken off: the room cannot tell it was yours.</source>
        <translation>会议服务恢复之前您所画的内容已无法撤除：会议室无法确认那是您画的。</translation>
    </message>
    <message>
        <source>Not sent: the connection to the meeting is lost. Send it again once you are back in the room.</source>
        <translation>未发送：与会议的连接已断开。请在回到会议室后再发送。</translation>
    </message>
    <message>
        <source>Not delivered: the connection was lost before the meeting had it. Click the line to send it again.</source>
        <translation>未送达：会议收到之前连接已断开。点击此行可重新发送。</translation>
    </message>
    <message>
        <source>Not delivered: the recipient is not in the meeting, or is away and can take no more lines. Click the line to send it again.</source>
        <translation>未送达：接收人不在会议中，或暂时离开且无法再接收更多消息。点击此行可重新发送。</translation>
    </message>
    <message>
        <source>Not delivered; sent again below.</source>
        <translation>未送达；已在下方重新发送。</translation>
    </message>
    <message>
        <source>(%1 chat lines sent to you while your connection was lost could not be kept)</source>
        <translation>（连接断开期间发给您的 %1 条聊天信息未能保留）</translation>
    </message>
    <message>
        <source>(Chat lines sent to you while your connection was lost may be missing)</source>
        <translation>（连接断开期间发给您的聊天信息可能有遗漏）</translation>
    </message>
</context>
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Name too long for this server</source>
        <translation>名字过长，此服务器无法使用</translation>
    </message>
    <message>
        <source>The name is too long for this server</source>
        <translation>名字过长，此服务器无法登录</translation>
    </message>
    <message>
        <source>Your name is too long for this server</source>
        <translation>您的名字对此服务器过长</translation>
    </message>
    <message>
        <source>The others will see it as &quot;%1&quot;.</source>
        <translation>其他人将看到“%1”。</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>The name is too long for this server</source>
        <translation>名字过长，此服务器无法登录</translation>
    </message>
    <message>
        <source>busy</source>
        <translation>对方忙</translation>
    </message>
</context>
<context>
    <name>lib</name>
    <message>
        <source>Click to hide this notice</source>
        <translation>点击关闭此提示</translation>
    </message>
    <message>
        <source>Your name is too long for this server</source>
        <translation>您的名字对此服务器过长</translation>
    </message>
    <message>
        <source>The others see you as &quot;%1&quot;.</source>
        <translation>其他人看到的您的名字是“%1”。</translation>
    </message>
    <message>
        <source>Left the meeting: %1</source>
        <translation>已离开会议：%1</translation>
    </message>
</context>
<context>
    <name>codeLocalizedString</name>
    <message>
        <source>Contacts in no other group are deleted with it: %1</source>
        <translation>不在其他分组中的联系人将一并删除：%1</translation>
    </message>
</context>
</TS>
