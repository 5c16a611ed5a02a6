#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <vesk/expected.hpp>
#include <vesk/transport/io_error.hpp>
#include <vesk/transport/lan_acceptor.hpp>

namespace vesk::transport {

// LanAcceptor::bind on any local address; bind itself always uses the IPv4 wildcard.
vesk::expected<std::shared_ptr<LanAcceptor>, IoError> listen_on(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& local);

}  // namespace vesk::transport
