<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>About Brelvox</source>
        <translation>About QOR</translation>
    </message>
    <message>
        <source>About Brelvox...</source>
        <translation>About QOR...</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>QOR Viewer</translation>
    </message>
</context>
<context>
    <name>TRemoteScreenForm</name>
    <message>
        <source>MainWindow</source>
        <translation>QOR Viewer</translation>
    </message>
</context>
<context>
    <name>TConnectionPropertiesForm</name>
    <message>
        <source>Brelvox security</source>
        <translation>QOR security</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>About Brelvox: Viewer</source>
        <translation>About QOR: Viewer</translation>
    </message>
    <message>
        <source>&lt;h1&gt;Brelvox - Viewer&lt;/h1&gt;</source>
        <translation>&lt;h1&gt;QOR - Viewer&lt;/h1&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;All components of the Viewer module.&lt;br/&gt;Copyright &amp;copy; Brelvox. All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;All components of the Viewer module.&lt;br/&gt;Copyright &amp;copy; QOR. All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Web site: &lt;a href=&quot;https://www.brelvox.example&quot;&gt;www.brelvox.example&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Web site: &lt;a href=&quot;https://www.qor.example&quot;&gt;www.qor.example&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
</TS>
