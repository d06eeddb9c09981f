<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>MsgBox</name>
    <message>
        <source>温度测试仪数据读</source>
        <translation>Temperature Tester Data Reader</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>选择参数后点击可一次性设置所有口的参数</source>
        <translation>Choose a value, then click to set it on all three ports at once</translation>
    </message>
    <message>
        <source>QM571 调试软件 %1 V1.1</source>
        <translation>QM571 Configuration Tool %1 V1.1</translation>
    </message>
    <message>
        <source>QM571调试软件</source>
        <translation>QM571 Config Tool</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the serial port first</translation>
    </message>
    <message>
        <source>选择通道后再进行操作</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>进入设置</source>
        <translation>Enter settings</translation>
    </message>
    <message>
        <source>设备上电2秒内发送可进入设置模式，设置完成后重启模块即可正常工作</source>
        <translation>Click within 2 seconds of powering the device up to enter settings mode; restart the module when done and it works normally</translation>
    </message>
    <message>
        <source>字节长度</source>
        <translation>Byte length</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>可选8位或9位,如果使能校验就需要设置成9位模式</source>
        <translation>8 or 9 bits; with parity on, choose 9-bit mode</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>USB转换器最高可到2M</source>
        <translation>USB adapters go up to 2M</translation>
    </message>
    <message>
        <source>有数据溢出时间</source>
        <translation>Gap (byte times)</translation>
    </message>
    <message>
        <source>接收有数据溢出时间(字节长度) MODBUS协议一般设置3或4</source>
        <translation>Gap time that ends a received frame (in byte times); usually 3 or 4 for MODBUS</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC cannot do 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>从机无数据溢出时间（10MS）</source>
        <translation>Slave idle timeout (10 ms)</translation>
    </message>
    <message>
        <source>从机返回数据需要的时间的最大值，一个值为10MS</source>
        <translation>Longest time the slave takes to answer, in units of 10 ms</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>可选三种</source>
        <translation>Three choices</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>可选三种</source>
        <comment>tooltip of the work mode list</comment>
        <translation>Stream: send while receiving; Buffer: receive the whole frame, then send</translation>
    </message>
    <message>
        <source>设置使用方法：
先选择串口号，打开串口
在设备上电两秒内点“进入设置”
在收到返回数据后，POWER灯会快闪
然后就可以进行参数设置了
</source>
        <translation>How to use:
Choose the serial port and open it
Click &quot;Enter settings&quot; within two seconds of powering the device up
When the reply arrives, the POWER lamp flashes fast
Then the parameters can be set
</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址,0为广播地址</source>
        <translation>Station address of the device to configure; 0 is the broadcast address</translation>
    </message>
    <message>
        <source>实时温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>Auto send</translation>
    </message>
    <message>
        <source>打开</source>
        <comment>switches auto-send on</comment>
        <translation>On</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>switches auto-send off</comment>
        <translation>Off</translation>
    </message>
    <message>
        <source>自动发送时间间隔（0.1S）</source>
        <translation>Auto-send interval (0.1 s)</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>Auto-send protocol</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random ID</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Checking: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Checked: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>communication OK</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>等待上电后进入设置</source>
        <translation>Enter settings at power-up</translation>
    </message>
    <message>
        <source>开始等待上电: 每%1秒发送一次“进入设置”, 最长%2分钟</source>
        <translation>Waiting for power-up: sending &quot;Enter settings&quot; every %1 s, for at most %2 min</translation>
    </message>
    <message>
        <source>等待结束: 设备已应答, 已进入设置</source>
        <translation>Wait over: the device answered, settings mode entered</translation>
    </message>
    <message>
        <source>等待结束: 已取消</source>
        <translation>Wait over: cancelled</translation>
    </message>
    <message>
        <source>等待结束: 串口已关闭</source>
        <translation>Wait over: port closed</translation>
    </message>
    <message>
        <source>等待结束: %1分钟内设备未应答</source>
        <translation>Wait over: no answer from the device within %1 min</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>QM571 双主机数据缓存交换器 调试软件 Veltrano</source>
        <translation>QM571 Dual-Host Data Buffer Exchanger Configuration Tool Veltrano</translation>
    </message>
    <message>
        <source>:/qm571/splash.jpg</source>
        <comment>resource path of the splash picture</comment>
        <translation>:/qm571/splash-en.jpg</translation>
    </message>
</context>
<context>
    <name>qm571</name>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>请先选择参数</source>
        <translation>Select a value first</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Make a selection first</translation>
    </message>
    <message>
        <source>请先输入参数</source>
        <translation>Enter a value first</translation>
    </message>
    <message>
        <source>请先输入</source>
        <translation>Enter a value first</translation>
    </message>
    <message>
        <source>有数据溢出时间必须是 0 到 65535 之间的整数</source>
        <translation>The gap time must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>从机无数据溢出时间必须是 -32768 到 32767 之间的整数</source>
        <translation>The slave idle timeout must be a whole number from -32768 to 32767</translation>
    </message>
    <message>
        <source>自动发送时间间隔必须是 0 到 65535 之间的整数</source>
        <translation>The auto-send interval must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>波特率必须是 0 到 4294967295 之间的整数</source>
        <translation>The baud rate must be a whole number from 0 to 4294967295</translation>
    </message>
    <message>
        <source>从机口</source>
        <translation>Slave port</translation>
    </message>
    <message>
        <source>主口1</source>
        <translation>Master 1</translation>
    </message>
    <message>
        <source>主口2</source>
        <translation>Master 2</translation>
    </message>
    <message>
        <source>边收边发</source>
        <translation>Stream</translation>
    </message>
    <message>
        <source>收完再发</source>
        <translation>Buffer</translation>
    </message>
    <message>
        <source>协议1</source>
        <translation>Proto 1</translation>
    </message>
    <message>
        <source>协议2</source>
        <translation>Proto 2</translation>
    </message>
</context>
</TS>
