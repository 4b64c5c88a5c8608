"""vsftpd on a free loopback port, standalone, with its own configuration: anonymous logins on a
root of its own (read-only) with one upload folder; passive ports in a range of their own."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
import ftp_tree  # noqa: E402

NAME = "vsftpd"


def start(state):
    folder = fixture.server_dir(state, NAME)
    root = os.path.join(folder, "root")
    shutil.rmtree(root, ignore_errors=True)
    ftp_tree.build(root)
    incoming = os.path.join(root, "incoming")
    os.makedirs(incoming, exist_ok=True)
    # Uploads are written by the unprivileged anonymous user (the package's ftp account); the root
    # itself stays read-only.
    os.chmod(incoming, 0o777)
    empty = os.path.join(folder, "empty")
    os.makedirs(empty, exist_ok=True)
    port = fixture.free_port()
    pasv = fixture.free_port()
    config = os.path.join(folder, "vsftpd.conf")
    with open(config, "w") as f:
        f.write("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
            "background=NO", "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
            f"anon_root={root}", "write_enable=YES", "anon_upload_enable=YES", "anon_umask=022",
            "anon_other_write_enable=YES", "ftp_username=ftp", "nopriv_user=nobody",
            f"secure_chroot_dir={empty}", "pasv_enable=YES", "pasv_address=127.0.0.1",
            f"pasv_min_port={pasv}", f"pasv_max_port={pasv + 200}", "port_enable=YES",
            "connect_from_port_20=NO", "seccomp_sandbox=NO", "xferlog_enable=NO",
            # Every test of a parallel run shares this server, and two of the load tests hold 32
            # sessions each, which may overlap: 50 sessions turned the surplus away with a 421.
            "dirmessage_enable=NO", "use_localtime=YES", "max_clients=256", "max_per_ip=256",
            "hide_ids=YES", "",
        ]))
    process = fixture.spawn(state, NAME, ["/usr/sbin/vsftpd", config])
    fixture.wait_for_port(port, process)
    fixture.write_env(state, NAME, {"PORT": port, "ROOT": root})


if __name__ == "__main__":
    fixture.main(start, NAME)
